#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <stop_token>

#include "stt/audio_loader.h"
#include "stt/stt_error.h"
#include "support/audio_fixtures.h"
#include "support/damaged_media.h"
#include "support/test_env.h"

using namespace quorilo::stt;
using namespace quorilo::test;
namespace fs = std::filesystem;

namespace {

// The toolkit error a call throws, or a test failure when it throws something else.
template <class F>
STTError sttErrorOf(F&& call) {
    try {
        call();
    } catch (const STTError& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
    }
    ADD_FAILURE() << "no error thrown";
    return STTError::underlying("none");
}

double rms(std::span<const float> s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(std::max<size_t>(1, to - from)));
}

std::string probe(const fs::path& file, const std::string& entries) {
    return capture("ffprobe -v error -show_entries " + entries + " -of default=nw=1 " + quote(file.string()))
        .value_or("<ffprobe failed>");
}

// How many samples the ffmpeg command line decodes from the file, as mono float
// at 16 kHz; `map` picks the track.
double commandLineSamples(const fs::path& file, const std::string& map) {
    const auto bytes = capture("ffmpeg -nostdin -v quiet -i " + quote(file.string()) + " " + map +
                               " -ac 1 -ar 16000 -f f32le - | wc -c");
    return bytes ? std::stod(*bytes) / 4 : -1;
}

// Two seconds of a 440 Hz tone at 44.1 kHz stereo: the source of the format table.
fs::path stereoTone() {
    return toneWAV(440, 2.0, 44100, 2);
}

}  // namespace

// Every container and codec users bring in loads as 16 kHz mono with the right length.
TEST(AudioLoader, LoadsCommonFormatsAtTheRequestedRate) {
    struct Case {
        std::string name;
        std::string args;
        double tolerance;  // samples at 16 kHz
    };
    const std::vector<Case> cases = {
        {"tone.wav", "", 8},  // 44.1 kHz stereo PCM as it stands
        {"tone.mp3", "-c:a libmp3lame -b:a 64k", 8},
        // AAC keeps its last frame's padding (the command-line tool gives the same count)
        {"tone.m4a", "-c:a aac -b:a 64k", 1024 * 16000 / 44100 + 8},
        {"tone.ogg", "-c:a libopus -b:a 32k", 8},
        {"tone.flac", "-c:a flac", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = c.name == "tone.wav" ? stereoTone() : converted(c.name, stereoTone(), c.args);
        auto samples = AudioLoader::loadSamples(file);
        EXPECT_NEAR(double(samples.size()), 2.0 * 16000, c.tolerance);
        EXPECT_GT(rms(samples, 1000, samples.size() - 1000), 0.2);  // the tone, not silence
        EXPECT_DOUBLE_EQ(AudioLoader::duration(samples), double(samples.size()) / 16000);
    }
}

TEST(AudioLoader, VideoFilesLoadTheirAudio) {
    fs::path video = cachedFixture("with-audio.mp4", [](const fs::path& out) {
        runOrThrow(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=3 -i " +
            quote(toneWAV(300, 3.0, 48000, 2).string()) + " -c:v mpeg4 -c:a aac -shortest " +
            quote(out.string()));
    });
    auto samples = AudioLoader::loadSamples(video);
    EXPECT_NEAR(double(samples.size()), 3.0 * 16000, 1100);  // AAC in MP4 ends on a whole frame
    EXPECT_GT(rms(samples, 2000, 40000), 0.2);
}

// Both tracks are heard: the second, longer one carries on after the first ends.
TEST(AudioLoader, MixesAllAudioTracks) {
    fs::path twoTracks = cachedFixture("two-tracks.mkv", [](const fs::path& out) {
        runOrThrow("ffmpeg -nostdin -loglevel error -y -i " + quote(toneWAV(440, 2.0, 44100, 2).string()) +
                   " -i " + quote(toneWAV(1000, 3.0, 22050, 1).string()) + " -map 0:a -map 1:a -c:a flac " +
                   quote(out.string()));
    });
    auto samples = AudioLoader::loadSamples(twoTracks);
    EXPECT_NEAR(double(samples.size()), 3.0 * 16000, 8);
    const double both = rms(samples, 4000, 28000);
    const double secondOnly = rms(samples, 36000, 44000);
    // Two tracks are mixed at half their level each: the second alone (a tone
    // at 0.5 of full scale) at a quarter.
    EXPECT_NEAR(secondOnly, 0.25 / std::sqrt(2.0), 0.02);
    // Two tones of equal level summed carry more energy than one.
    EXPECT_GT(both, secondOnly * 1.2);
}

TEST(AudioLoader, FilesWithoutUsableAudioFailClearly) {
    ScratchDir dir;
    fs::path video = cachedFixture("no-audio.mp4", [](const fs::path& out) {
        runOrThrow(
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
            "-c:v mpeg4 " +
            quote(out.string()));
    });
    // Named as a user would have it, to show the name in the message.
    fs::path memo = dir / "memo.mov";
    fs::copy_file(video, memo);
    STTError noTrack = sttErrorOf([&] { AudioLoader::loadSamples(memo); });
    EXPECT_EQ(noTrack.kind(), STTError::Kind::audioLoadFailed);
    EXPECT_STREQ(noTrack.what(), "Could not read audio: no audio track in memo.mov");

    // A recording cut off before its index was written, random bytes, a missing file.
    const std::string m4a = readFile(converted("tone.m4a", stereoTone(), "-c:a aac -b:a 64k"));
    writeFile(dir / "cut.m4a", m4a.substr(0, m4a.size() / 2));
    std::mt19937 rng(7);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    writeFile(dir / "noise.wav", noise);
    quorilo::test::writeM4aWithDamagedPackets(dir / "all-damaged.m4a", 0, true);
    // Headers stating rates no real audio has: 32,000 samples at 1 Hz would be
    // a nine-hour note, and 64 at 2^30 Hz a header that cannot be written back.
    quorilo::test::writePcmWav(dir / "1-hz.wav", 1, 1, 32000);
    quorilo::test::writePcmWav(dir / "1-ghz.wav", 1u << 30, 1, 64);
    for (const fs::path& bad : {dir / "cut.m4a", dir / "noise.wav", dir / "missing.wav",
                                dir / "all-damaged.m4a", dir / "1-hz.wav", dir / "1-ghz.wav"}) {
        SCOPED_TRACE(bad.filename().string());
        STTError e = sttErrorOf([&] { AudioLoader::loadSamples(bad); });
        EXPECT_EQ(e.kind(), STTError::Kind::audioLoadFailed);
        EXPECT_FALSE(e.text().empty());
    }
    EXPECT_EQ(sttErrorOf([&] { AudioLoader::loadSamples(dir / "missing.wav"); }).text(),
              "No such file or directory");
}

TEST(AudioLoader, DamagedPacketsAreSkippedAndTheRestLoads) {
    ScratchDir dir;
    quorilo::test::writeM4aWithDamagedPackets(dir / "damaged.m4a", 40);
    const auto samples = AudioLoader::loadSamples(dir / "damaged.m4a");
    // A packet or two (23 ms each) are lost; every other second is there.
    EXPECT_NEAR(AudioLoader::duration(samples), 3.0, 0.1);
}

// Streams that change format halfway, damage near the end and a track nobody
// can decode: the loader gives what the ffmpeg command line decodes.
TEST(AudioLoader, DecodesWhatTheCommandLineToolDecodes) {
    ScratchDir dir;
    using namespace quorilo::test;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string map;  // the track the command line is to decode
        double seconds;
    };
    const std::vector<Case> cases = {
        {"MP3 going from 44.1 to 22.05 kHz",
         [](const auto& p) { writeJoinedMp3(p, "-ar 44100", "-ar 22050"); }, "", 6.0},
        {"MP3 going from mono to stereo", [](const auto& p) { writeJoinedMp3(p, "-ac 1", "-ac 2"); }, "",
         6.0},
        {"FLAC with a damaged frame near the end", writeFlacWithDamagedFrameNearTheEnd, "", 4.9},
        {"Matroska whose first track has no decoder", writeMkvWithUndecodableTrack, "-map 0:a:1", 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path file = dir / "input.media";
        c.make(file);
        const auto samples = AudioLoader::loadSamples(file);
        // The command line drops the resampler's last millisecond when the format changes.
        EXPECT_NEAR(double(samples.size()), commandLineSamples(file, c.map), 32);
        EXPECT_NEAR(AudioLoader::duration(samples), c.seconds, 0.1);
        EXPECT_GT(rms(samples, samples.size() - 16000, samples.size() - 1000), 0.05) << "the end is heard";
    }
}

// Channels without positions, more than the resampler can mix down, still
// make one channel: their average.
TEST(AudioLoader, AnyChannelCountLoadsAsMono) {
    ScratchDir dir;
    for (const uint16_t channels : {64, 100}) {
        SCOPED_TRACE(channels);
        const fs::path file = dir / (std::to_string(channels) + "-channels.wav");
        quorilo::test::writePcmWav(file, 16000, channels, 16000);
        const auto samples = AudioLoader::loadSamples(file);
        EXPECT_EQ(samples.size(), 16000u);
        EXPECT_NEAR(rms(samples, 0, samples.size()), 16000 / 32768.0 / std::sqrt(2.0), 0.01);
    }
}

// Float files carry any value; what leaves the loader is finite and within
// full scale, and the damage does not spread over the audio around it.
TEST(AudioLoader, DamagedFloatSamplesLeaveFiniteAndWithinFullScale) {
    ScratchDir dir;
    std::vector<float> tone(32000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::sin(double(i) * 0.2));
    const float damage[] = {1e20f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            -3e38f};
    for (size_t i = 0; i < std::size(damage); ++i) tone[8000 + 4000 * i] = damage[i];
    AudioLoader::writeWAV(tone, dir / "f32-16k.wav", 16000);
    AudioLoader::writeWAV(tone, dir / "f32-44k.wav", 44100);
    runOrThrow("ffmpeg -nostdin -loglevel error -y -i " + quote((dir / "f32-44k.wav").string()) +
               " -c:a pcm_f64le " + quote((dir / "f64-44k.wav").string()));
    struct Case {
        const char* name;
        double seconds;
    };
    for (const Case& c : {Case{"f32-16k.wav", 2.0}, Case{"f32-44k.wav", 32000 / 44100.0},
                          Case{"f64-44k.wav", 32000 / 44100.0}}) {
        SCOPED_TRACE(c.name);
        const auto samples = AudioLoader::loadSamples(dir / c.name);
        EXPECT_NEAR(AudioLoader::duration(samples), c.seconds, 0.01);
        size_t bad = 0;
        for (float v : samples) bad += std::isfinite(v) && std::fabs(v) <= 1.0f ? 0 : 1;
        EXPECT_EQ(bad, 0u);
        // Between two damaged samples the tone is as it was.
        const size_t from = size_t(double(samples.size()) * 9000 / 32000),
                     to = size_t(double(samples.size()) * 11000 / 32000);
        EXPECT_NEAR(rms(samples, from, to), 0.5 / std::sqrt(2.0), 0.02);
    }
}

TEST(AudioLoader, EmptyAudioAndCancellation) {
    ScratchDir dir;
    AudioLoader::writeWAV({}, dir / "empty.wav");
    EXPECT_EQ(sttErrorOf([&] { AudioLoader::loadSamples(dir / "empty.wav"); }).kind(),
              STTError::Kind::emptyAudio);

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(AudioLoader::loadSamples(stereoTone(), 16000, stop.get_token()), CancellationError);
}

// A header claiming weeks of audio in a few kilobytes must not make the loader ask for
// tens of gigabytes up front; the real samples still load.
TEST(AudioLoader, ClaimedDurationDoesNotDriveAllocation) {
    ScratchDir dir;
    std::string flac = readFile(converted("tone.flac", stereoTone(), "-c:a flac"));
    ASSERT_EQ(flac.substr(0, 4), "fLaC");
    // STREAMINFO's 36-bit total sample count, all ones: about 18 days at 44.1 kHz.
    flac[21] = char(flac[21] | 0x0F);
    for (int i = 22; i < 26; ++i) flac[i] = char(0xFF);
    writeFile(dir / "liar.flac", flac);
    ASSERT_GT(probeDuration(dir / "liar.flac"), 1e6);

    auto samples = AudioLoader::loadSamples(dir / "liar.flac");
    EXPECT_NEAR(double(samples.size()), 2.0 * 16000, 8);
    EXPECT_LT(samples.capacity(), size_t(64) * 1024 * 1024);
}

namespace {
// Seconds of silence as FLAC without its total (written to a pipe, STREAMINFO
// keeps a total of 0: unknown).
fs::path silence(int seconds) {
    return cachedFixture(std::to_string(seconds) + "-s-of-unknown-length.flac", [seconds](const fs::path& out) {
        runOrThrow("ffmpeg -v error -f lavfi -i anullsrc=r=16000:cl=mono -t " + std::to_string(seconds) +
                   " -c:a flac -f flac - >" + quote(out.string()));
    });
}

// The resident memory the benchmark program's load of `file` took at its
// highest, in a process of its own whose sanitizer gives freed memory back at
// once; the samples' bytes beside it. `range`: "FROM TO", to read only those samples.
std::pair<double, double> loadPeak(const fs::path& program, const fs::path& file, const std::string& range = {}) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    const auto line =
        capture("ASAN_OPTIONS=" + quote(std::string(asan ? asan : "") + ":quarantine_size_mb=0") + " " +
                quote(program.string()) + " " + quote(file.string()) + " " + range);
    if (!line || line->find("peak_growth=") == std::string::npos) return {-1, -1};
    const double samples = std::stod(line->substr(line->find("samples=") + 8));
    return {std::stod(line->substr(line->find("peak_growth=") + 12)), samples * sizeof(float)};
}
}  // namespace

// 40 minutes of audio whose length is not known ahead (a FLAC stream without
// its total): the samples are never held twice, so loading peaks under 1.25
// times them in resident memory. A list that doubles as it grows holds up to
// three times its samples for a moment, about twice these just past 2^25
// samples. The decoders' own memory, the same for a file of 10 s, is not the
// samples'; the sanitizer adds a shadow of an eighth of the list and of the
// room it is built in.
TEST(AudioLoader, FortyMinutesOfUnknownLengthPeakUnderOneAndAQuarterTimesTheirSamples) {
    const fs::path program = fs::path(QUORILO_BINARY_DIR) / "bench" / "bench_load_audio";
    if (!fs::exists(program)) GTEST_SKIP() << "benchmarks not built";
    const auto [decoders, shortSamples] = loadPeak(program, silence(10));
    const auto [peak, samples] = loadPeak(program, silence(2400));
    ASSERT_EQ(samples, 2400.0 * 16000 * sizeof(float));
    ASSERT_GT(decoders, 0);
    const double shadow = 2.0 / 8;
    EXPECT_LT((peak - decoders) / samples, 1.25 + shadow)
        << peak << " bytes at the peak, " << decoders << " for a file of 10 s";
}

// Stretches of a file read alone are its samples there, as the whole load
// gives them, cut at the file's end; reading 10 s from the middle of 40
// minutes takes about the memory of reading a file of 10 s, never the whole
// file's (150 MB of samples).
TEST(AudioLoader, StretchesAreReadWithoutHoldingTheWholeFile) {
    const fs::path tone = toneWAV(440, 3.0, 44100, 2);
    const auto whole = AudioLoader::loadSamples(tone);
    const std::vector<std::pair<int64_t, int64_t>> ranges = {{0, 1000}, {16000, 20000}, {47000, 60000}, {90000, 91000}};
    const auto read = AudioLoader::loadStretches(tone, ranges);
    ASSERT_EQ(read.total, static_cast<int64_t>(whole.size()));
    ASSERT_EQ(read.parts.size(), ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        const auto from = std::min<size_t>(static_cast<size_t>(ranges[i].first), whole.size());
        const auto to = std::min<size_t>(static_cast<size_t>(ranges[i].second), whole.size());
        EXPECT_EQ(read.parts[i], std::vector<float>(whole.begin() + from, whole.begin() + to)) << i;
    }

    const fs::path program = fs::path(QUORILO_BINARY_DIR) / "bench" / "bench_load_audio";
    if (!fs::exists(program)) GTEST_SKIP() << "benchmarks not built";
    const fs::path long40 = silence(2400);
    const auto [decoders, ignored] = loadPeak(program, silence(10), "0 160000");
    const auto [peak, samples] = loadPeak(program, long40, "19200000 19360000");
    ASSERT_EQ(samples, 160000.0 * sizeof(float));
    EXPECT_LT(peak - decoders, 16e6) << peak << " bytes at the peak for 10 s from the middle, " << decoders
                                     << " for a file of 10 s";
}

// 1,000,000 samples go out in three 30-second blocks and come back unchanged; readers
// other than ours see 32-bit float mono at the written rate.
TEST(AudioLoader, WritesFloatWAVThatReadsBack) {
    ScratchDir dir;
    std::vector<float> samples(1'000'000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(std::sin(double(i) * 0.01) * 0.5);
    fs::path file = AudioLoader::writeWAV(samples, dir / "out.wav");
    EXPECT_EQ(file, dir / "out.wav");
    EXPECT_EQ(fs::file_size(file), 58u + 4u * samples.size());
    EXPECT_EQ(probe(file, "stream=codec_name,sample_rate,channels"),
              "codec_name=pcm_f32le\nsample_rate=16000\nchannels=1\n");
    EXPECT_NEAR(probeDuration(file), 62.5, 1e-3);
    EXPECT_EQ(AudioLoader::loadSamples(file), samples);

    AudioLoader::writeWAV({}, dir / "none.wav", 8000);
    EXPECT_EQ(probe(dir / "none.wav", "stream=codec_name,sample_rate"),
              "codec_name=pcm_f32le\nsample_rate=8000\n");
}

// A write that cannot complete is an error, never a short file reported as written.
TEST(AudioLoader, WriteFailuresArePassedOn) {
    std::vector<float> samples(100'000, 0.25f);
    EXPECT_THROW(AudioLoader::writeWAV(samples, "/dev/full"), std::system_error);
    EXPECT_THROW(AudioLoader::writeWAV(samples, "/nonexistent-dir/x.wav"), std::system_error);
    EXPECT_EQ(sttErrorOf([&] { AudioLoader::writeWAV(samples, "/tmp/never.wav", 0); }).text(), "format");
    EXPECT_EQ(sttErrorOf([&] { AudioLoader::writeWAV(samples, "/tmp/never.wav", NAN); }).text(), "format");
    EXPECT_FALSE(fs::exists("/tmp/never.wav"));
}

TEST(AudioLoader, TemporaryWAVIsPrivateAndUnique) {
    ScratchDir dir;
    const fs::path privateDir = dir / "private";
    ASSERT_EQ(::setenv("QUORILO_TMPDIR", privateDir.c_str(), 1), 0);
    std::vector<float> samples(20'000, 0.1f);
    fs::path a = AudioLoader::temporaryWAV(samples);
    fs::path b = AudioLoader::temporaryWAV(samples);
    EXPECT_NE(a, b);
    // "bstt-" + an upper-case canonical UUID + ".wav"
    auto wellNamed = [](const std::string& n) {
        if (n.size() != 5 + 36 + 4 || n.rfind("bstt-", 0) != 0 || n.substr(41) != ".wav") return false;
        for (size_t i = 0; i < 36; ++i) {
            char c = n[5 + i];
            bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? c != '-' : !(std::isdigit(c) || (c >= 'A' && c <= 'F'))) return false;
        }
        return true;
    };
    for (const fs::path& f : {a, b}) {
        EXPECT_EQ(f.parent_path(), privateDir);
        EXPECT_TRUE(wellNamed(f.filename().string())) << f;
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    struct stat st {};
    ASSERT_EQ(::stat(privateDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(AudioLoader::loadSamples(a).size(), samples.size());
    ::unsetenv("QUORILO_TMPDIR");
}
