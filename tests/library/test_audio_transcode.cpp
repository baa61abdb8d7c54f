#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "audio/player_tone.h"
#include "library/audio_transcode.h"
#include "stt/audio_loader.h"
#include "stt/stt_error.h"
#include "support/audio_fixtures.h"
#include "support/damaged_media.h"
#include "support/test_env.h"

using namespace quorilo::library;
using quorilo::test::capture;
using quorilo::test::quote;
using quorilo::test::run;
using quorilo::test::ScratchDir;

namespace {
// ffprobe's view of the first audio stream: codec|rate|channels|duration_ts.
std::string probe(const std::filesystem::path& file) {
    auto out = capture(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,"
        "duration_ts -of csv=p=0 " +
        quote(file.string()));
    return out ? *out : "probe failed";
}

// Samples the ffmpeg command line decodes from the file as 16 kHz mono.
double samplesAt16k(const std::filesystem::path& file) {
    auto bytes = capture("ffmpeg -nostdin -v quiet -i " + quote(file.string()) +
                         " -ac 1 -ar 16000 -f s16le - | wc -c");
    return bytes ? std::stod(*bytes) / 2 : -1;
}

void make(const ScratchDir& dir, const std::string& name, const std::string& ffmpegArgs) {
    ASSERT_EQ(run("ffmpeg -loglevel error -y " + ffmpegArgs + " " + quote((dir / name).string())), 0) << name;
}
}  // namespace

TEST(AudioTranscode, ExtractsM4AFromEveryKindOfSource) {
    ScratchDir dir;
    make(dir, "a.wav", "-f lavfi -i sine=f=440:d=2 -ac 2 -ar 44100");
    make(dir, "a.m4a", "-f lavfi -i sine=f=440:d=2 -ar 48000 -c:a aac");
    make(dir, "a.aac", "-f lavfi -i sine=f=440:d=2 -ar 22050 -c:a aac");
    make(dir, "a.ogg", "-f lavfi -i sine=f=440:d=2 -c:a libopus");
    make(dir, "v.mp4",
         "-f lavfi -i testsrc=d=1 -f lavfi -i sine=d=1 -ar 32000 -c:v mpeg4 -c:a mp3 -shortest");
    make(dir, "surround.flac", "-f lavfi -i sine=d=1 -ac 6 -ar 96000");
    quorilo::test::writePcmWav(dir / "64-channels.wav", 16000, 64, 16000);
    make(dir, "13.5ms.wav", "-f lavfi -i sine=f=440:d=0.0135 -ar 48000");
    struct Case {
        std::string source, expected;
    };
    const Case cases[] = {
        {"a.wav", "aac,44100,2,88200"},  // encoded
        {"a.m4a", "aac,48000,1,96000"},  // copied, priming kept in the edit list
        {"a.aac", "aac,22050,1,"},       // ADTS repacked (its length is an estimate)
        {"a.ogg", "aac,48000,1,96000"},
        {"v.mp4", "aac,32000,1,"},
        {"surround.flac", "aac,96000,2,96000"},    // more than two channels are folded to stereo
        {"64-channels.wav", "aac,16000,2,16000"},  // channels without positions too
        {"13.5ms.wav", "aac,48000,1,648\n"},       // a length of no whole milliseconds, to the sample
    };
    for (const auto& c : cases) {
        auto out = dir / (c.source + ".m4a");
        AudioTranscode::extractToM4A(dir / c.source, out);
        EXPECT_EQ(probe(out).substr(0, c.expected.size()), c.expected) << c.source;
    }
}

TEST(AudioTranscode, M4AFromM4AIsAStreamCopy) {
    ScratchDir dir;
    make(dir, "a.m4a", "-f lavfi -i sine=d=1 -c:a aac");
    AudioTranscode::extractToM4A(dir / "a.m4a", dir / "b.m4a");
    auto packets = [&](const std::string& name) {
        return capture("ffprobe -v error -show_entries packet=size,pts -of csv=p=0 " +
                       quote((dir / name).string()));
    };
    EXPECT_EQ(packets("a.m4a"), packets("b.m4a"));
}

TEST(AudioTranscode, FailuresLeaveNothingBehind) {
    ScratchDir dir;
    make(dir, "video.mp4", "-f lavfi -i testsrc=d=1 -c:v mpeg4");
    quorilo::test::writeFile(dir / "random.bin", std::string(4096, '\x5a'));
    quorilo::test::writeFile(dir / "old.m4a", "stale");
    EXPECT_THROW(AudioTranscode::extractToM4A(dir / "video.mp4", dir / "old.m4a"), NoAudioError);
    EXPECT_THROW(AudioTranscode::extractToM4A(dir / "random.bin", dir / "x.m4a"), MediaError);
    EXPECT_THROW(AudioTranscode::toWav(dir / "random.bin", dir / "x.wav"), MediaError);
    // The AAC it would copy does not decode: the copy is not kept, and the
    // extraction fails as the loader does.
    quorilo::test::writeM4aWithFlippedEsds(dir / "flipped.mp4");
    EXPECT_THROW(quorilo::stt::AudioLoader::loadSamples(dir / "flipped.mp4"), std::exception);
    EXPECT_THROW(AudioTranscode::extractToM4A(dir / "flipped.mp4", dir / "x.m4a"), MediaError);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.m4a"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

TEST(AudioTranscode, WavKeepsRateChannelsAndFrameCount) {
    ScratchDir dir;
    make(dir, "a.m4a", "-f lavfi -i sine=d=3 -ac 2 -ar 44100 -c:a aac");
    make(dir, "b.flac", "-f lavfi -i sine=d=1.5 -ar 22050");
    AudioTranscode::toWav(dir / "a.m4a", dir / "a.wav");
    AudioTranscode::toWav(dir / "b.flac", dir / "b.wav");
    EXPECT_EQ(probe(dir / "a.wav"), "pcm_s16le,44100,2,132300\n");
    EXPECT_EQ(probe(dir / "b.wav"), "pcm_s16le,22050,1,33075\n");
}

// Headers that misstate the length, packets that do not decode or cannot be
// copied, a format change halfway, a track nobody decodes: the duration, the WAV
// export and the M4A extraction all follow the audio that decodes.
TEST(AudioTranscode, DamagedHeadersAndPacketsYieldToTheDecodedAudio) {
    ScratchDir dir;
    using namespace quorilo::test;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        double seconds;  // decoded length, within 0.1 s
    };
    const std::vector<Case> cases = {
        {"MP3 header claiming 3 frames", [](const auto& p) { writeMp3ClaimingFrames(p, 3); }, 2.0},
        {"MP3 header claiming two years", [](const auto& p) { writeMp3ClaimingFrames(p, 0x7fffffff); }, 2.0},
        // 67 frames of 1,152 samples: a quarter of a second short
        {"MP3 header understating slightly", [](const auto& p) { writeMp3ClaimingFrames(p, 67); }, 2.0},
        {"MP3 cut in half",
         [&](const auto& p) {
             make(dir, "whole.mp3", "-f lavfi -i sine=d=2 -c:a libmp3lame -b:a 32k");
             const std::string whole = readFile(dir / "whole.mp3");
             writeFile(p, whole.substr(0, whole.size() / 2));
         },
         1.0},
        {"M4A with a damaged packet", [](const auto& p) { writeM4aWithDamagedPackets(p, 40); }, 3.0},
        {"M4A with packets the copy cannot take",
         [](const auto& p) { writeM4aWithDamagedPackets(p, 400, false, '\xFF'); }, 3.0},
        {"MP3 going from 44.1 to 22.05 kHz",
         [](const auto& p) { writeJoinedMp3(p, "-ar 44100", "-ar 22050"); }, 6.0},
        {"Matroska whose first track has no decoder", writeMkvWithUndecodableTrack, 3.0},
    };
    auto probedSeconds = [](const std::filesystem::path& file) {
        auto out =
            capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(file.string()));
        return out && !out->empty() ? std::stod(*out) : -1.0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = dir / "in.media";
        c.make(source);
        EXPECT_NEAR(AudioTranscode::audioDuration(source), c.seconds, 0.1);
        AudioTranscode::toWav(source, dir / "out.wav");
        EXPECT_NEAR(probedSeconds(dir / "out.wav"), c.seconds, 0.1);
        AudioTranscode::extractToM4A(source, dir / "out.m4a");
        EXPECT_NEAR(probedSeconds(dir / "out.m4a"), c.seconds, 0.1);
    }
}

// Damage in a stream nobody listens to, a zeroed stretch, a splice: the
// duration, the WAV export and the M4A extraction count the samples that the
// loader counts, as the ffmpeg command line does.
TEST(AudioTranscode, DamagedFilesCountWhatTheLoaderAndTheCommandLineCount) {
    ScratchDir dir;
    using namespace quorilo::test;
    struct Case {
        const char* what;
        void (*make)(const std::filesystem::path&);
    };
    const Case cases[] = {
        {"MP4 whose video points past the end", writeMp4WithVideoChunkPastTheEnd},
        {"FLAC with a zeroed range", writeFlacWithZeroedRange},
        {"FLAC spliced mid-frame", writeSplicedFlac},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = dir / "in.media";
        c.make(source);
        const double reference = samplesAt16k(source);
        ASSERT_GT(reference, 4 * 16000);
        const double tolerance = reference / 100;
        EXPECT_NEAR(double(quorilo::stt::AudioLoader::loadSamples(source).size()), reference, tolerance);
        EXPECT_NEAR(AudioTranscode::audioDuration(source) * 16000, reference, tolerance);
        AudioTranscode::toWav(source, dir / "out.wav");
        EXPECT_NEAR(samplesAt16k(dir / "out.wav"), reference, tolerance);
        AudioTranscode::extractToM4A(source, dir / "out.m4a");
        EXPECT_NEAR(samplesAt16k(dir / "out.m4a"), reference, tolerance);
    }
}

// An AAC stream that goes from 44.1 kHz mono to 48 kHz stereo cannot be copied
// into one M4A track: read under the first configuration, its second half would
// play slow and low. Both the raw ADTS stream and its MPEG-TS copy keep their
// length and pitch in the M4A extraction and the WAV export.
TEST(AudioTranscode, AnAacConfigurationChangeKeepsLengthAndPitch) {
    ScratchDir dir;
    using quorilo::test::ffmpegDecoded;
    for (const bool ts : {false, true}) {
        SCOPED_TRACE(ts ? "MPEG-TS" : "ADTS");
        const auto source = dir / (ts ? "in.ts" : "in.aac");
        quorilo::test::writeAacChangingConfiguration(source, ts);
        const double expected = static_cast<double>(ffmpegDecoded(source).size());
        ASSERT_NEAR(expected / 16000, 6.07, 0.05);
        EXPECT_NEAR(AudioTranscode::audioDuration(source) * 16000, expected, expected / 100);
        for (const char* out : {"out.m4a", "out.wav"}) {
            SCOPED_TRACE(out);
            if (std::string(out) == "out.m4a")
                AudioTranscode::extractToM4A(source, dir / out);
            else
                AudioTranscode::toWav(source, dir / out);
            EXPECT_NEAR(static_cast<double>(ffmpegDecoded(dir / out).size()), expected, expected / 100);
            const auto tone = quorilo::test::measureTone(ffmpegDecoded(dir / out, 16000, 3.5), 16000);
            ASSERT_TRUE(tone);
            EXPECT_NEAR(tone->frequency, 330, 330 * 0.01);
        }
    }
}

// Under a media header whose time scale is not the sample rate, a copy's
// packets would each last a second or more and the edit list would cut all of
// them: the extraction decodes and encodes, and keeps what decodes.
TEST(AudioTranscode, AnAacTimelineThatDoesNotCountSamplesIsEncodedAgain) {
    ScratchDir dir;
    quorilo::test::writeM4aWithTimeScale(dir / "in.mp4", 1000);
    const auto expected = static_cast<double>(quorilo::test::ffmpegDecoded(dir / "in.mp4").size());
    ASSERT_GT(expected, 0);
    AudioTranscode::extractToM4A(dir / "in.mp4", dir / "out.m4a");
    // within the AAC encoder's padding: two frames of 1,024 samples at 44.1 kHz
    EXPECT_NEAR(static_cast<double>(quorilo::test::ffmpegDecoded(dir / "out.m4a").size()), expected,
                2 * 1024 * 16000 / 44100.0);
}

namespace {
// ffprobe's length of the first audio stream in seconds (an edit list's, where there is one).
double probedSeconds(const std::filesystem::path& file) {
    auto out = capture("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 " +
                       quote(file.string()));
    return out && !out->empty() ? std::stod(*out) : -1.0;
}

// The level of the 330 Hz tone in seconds [from, to) of 16 kHz mono audio.
double level330(const std::vector<float>& audio, double from, double to) {
    return quorilo::test::toneLevel(audio, 16000, size_t(from * 16000), size_t((to - from) * 16000), 330);
}
}  // namespace

// The note's audio, its exports and its transcript are one sound: every path
// mixes every track of one recording, until the last one ends (each at 1/N of
// its level, N the tracks that sound); a track of which nothing decodes adds
// nothing, and one that breaks off leaves the others going on.
TEST(AudioTranscode, EveryPathTakesTheSoundOfEveryTrack) {
    ScratchDir dir;
    using namespace quorilo::test;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        double seconds;
        double from, to;  // where the 330 Hz track (at 1/8 of full scale) sounds
    };
    const std::vector<Case> cases = {
        {"an MP4 whose first track is silent", writeTwoTracksFirstSilent, 3.0, 0.5, 2.5},
        {"three Matroska tracks of 2.0, 3.5 and 2.7 s", writeThreeTracksMkv, 3.5, 2.8, 3.4},
        {"a first track of which nothing decodes",
         [](const auto& p) { writeTwoAacTracksFirstDamaged(p, FirstTrackDamage::samplesOfOneByte); }, 3.0,
         0.5, 2.5},
        {"a first track whose tables break off a third of the way",
         [](const auto& p) { writeTwoAacTracksFirstDamaged(p, FirstTrackDamage::chunkPastTheEnd); }, 3.0, 2.0,
         2.9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = dir / "in.media";
        c.make(source);
        const double samples = c.seconds * 16000, tolerance = samples / 100;
        const auto loaded = quorilo::stt::AudioLoader::loadSamples(source);
        EXPECT_NEAR(double(loaded.size()), samples, tolerance);
        EXPECT_GT(level330(loaded, c.from, c.to), 0.03);
        EXPECT_NEAR(AudioTranscode::audioDuration(source) * 16000, samples, tolerance);
        for (const char* out : {"out.wav", "out.m4a"}) {
            SCOPED_TRACE(out);
            if (std::string(out) == "out.wav")
                AudioTranscode::toWav(source, dir / out);
            else
                AudioTranscode::extractToM4A(source, dir / out);
            EXPECT_NEAR(probedSeconds(dir / out) * 16000, samples, tolerance);
            EXPECT_GT(level330(ffmpegDecoded(dir / out), c.from, c.to), 0.03);
        }
    }
}

// Only padding the file marks is trimmed: skip-samples side data, which the
// decoders apply, and the length of an edit list that cuts the encoder's
// priming. A length a container merely states (a Matroska Duration) or
// estimates (AMR-WB's, from its first frames' bit rate) never cuts sound that
// the ffmpeg command line keeps.
TEST(AudioTranscode, OnlyPaddingTheFileMarksIsTrimmed) {
    ScratchDir dir;
    using namespace quorilo::test;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        double samples;  // at 16 kHz; none: what the command line decodes
    };
    const std::vector<Case> cases = {
        {"a 1 s Matroska tone stating 0.98 s", [](const auto& p) { writeMkvToneStating(p, 1, 980); }, 0},
        {"a 2 s Matroska tone stating 1.985 s", [](const auto& p) { writeMkvToneStating(p, 2, 1985); }, 0},
        {"AMR-WB whose estimated length is 56 ms short", writeAmrWbWithRepeatedTail, 0},
        {"an M4A whose edit list ends before the encoder's padding",
         [&](const auto& p) {
             make(dir, p.filename().string(), "-f lavfi -i sine=d=1 -ar 48000 -c:a aac -f mp4");
         },
         16000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = dir / "in.media";
        c.make(source);
        const double expected = c.samples > 0 ? c.samples : samplesAt16k(source);
        ASSERT_GT(expected, 15000);
        const double tolerance = 8;  // the resampler's rounding at the ends
        EXPECT_NEAR(double(quorilo::stt::AudioLoader::loadSamples(source).size()), expected, tolerance);
        EXPECT_NEAR(AudioTranscode::audioDuration(source) * 16000, expected, tolerance);
        AudioTranscode::toWav(source, dir / "out.wav");
        EXPECT_NEAR(probedSeconds(dir / "out.wav") * 16000, expected, tolerance);
        AudioTranscode::extractToM4A(source, dir / "out.m4a");
        EXPECT_NEAR(probedSeconds(dir / "out.m4a") * 16000, expected, tolerance);
    }
}

// A WAV header states its sizes in 32 bits: past 4 GiB of data the export is
// RF64, whose ds64 chunk states them in 64 (as broadcast tools and ffmpeg write
// it), and ffprobe reads the whole length back. The source is sparse: silence
// in a WAV that states no length, read to its end.
TEST(AudioTranscode, AWavExportPast4GiBReadsBackWhole) {
    ScratchDir dir;
    constexpr uint64_t frames = (uint64_t{1} << 31) + 48000;  // 4 GiB of 16-bit mono, and a second
    std::string header = "RIFF\xFF\xFF\xFF\xFFWAVEfmt ";
    for (uint32_t v : {16u, 1u | 1u << 16, 48000u, 96000u, 2u | 16u << 16})
        header.append(reinterpret_cast<char*>(&v), 4);
    header += "data\xFF\xFF\xFF\xFF";
    quorilo::test::writeFile(dir / "in.wav", header);
    std::filesystem::resize_file(dir / "in.wav", header.size() + 2 * frames);

    AudioTranscode::toWav(dir / "in.wav", dir / "out.wav");
    EXPECT_EQ(std::filesystem::file_size(dir / "out.wav"), 80 + 2 * frames);
    EXPECT_EQ(probe(dir / "out.wav"), "pcm_s16le,48000,1," + std::to_string(frames) + "\n");
    std::ifstream out(dir / "out.wav", std::ios::binary);
    char magic[4] = {};
    out.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "RF64");
}

// A file that arrives slowly (a disk that hardly answers, here a pipe fed a
// byte at a time): a stop ends its opening and probing at the next read, not
// once the reading is over, and leaves no file behind.
TEST(AudioTranscode, AStopEndsTheOpeningOfAFileThatArrivesSlowly) {
    ScratchDir dir;
    make(dir, "tone.mp3", "-f lavfi -i sine=d=5 -c:a libmp3lame");
    const std::string bytes = quorilo::test::readFile(dir / "tone.mp3");
    const auto pipe = dir / "slow.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // the reader goes away while the feeder writes
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const int fd = ::open(pipe.c_str(), O_WRONLY);
        for (size_t i = 0; fd >= 0 && i < bytes.size() && !done; ++i) {
            if (::write(fd, &bytes[i], 1) != 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd >= 0) ::close(fd);
    });
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(AudioTranscode::toWav(pipe, dir / "out.wav", stop.get_token()),
                 quorilo::stt::CancellationError);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(took.count(), 2000) << "ms until the stop was heeded";
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
    done = true;
    stopper.join();
    feeder.join();
}
