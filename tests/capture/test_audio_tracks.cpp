// Files of several audio tracks through every path that reads media: the
// audio loader, the duration, the WAV and M4A exports and the import's stored
// file. Each is held against the ffmpeg command line's decode of every track
// that should be heard, each alone, placed at its own start and scaled as the
// mix scales it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "audio/player_tone.h"
#include "capture/importer.h"
#include "library/audio_transcode.h"
#include "stt/audio_loader.h"
#include "stt/stt_error.h"
#include "support/audio_fixtures.h"
#include "support/damaged_media.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace quorilo;
using library::AudioTranscode::audioDuration;
using library::AudioTranscode::extractToM4A;
using library::AudioTranscode::toWav;

namespace {

constexpr int kRate = 16000;
constexpr size_t kWindow = kRate / 10;  // 100 ms

void ffmpegMake(const fs::path& file, const std::string& args) {
    test::runOrThrow("ffmpeg -nostdin -loglevel error -y " + args + " " + test::quote(file.string()));
}

// A tone of `seconds` as a lavfi input: amplitude `level` at `hz`.
std::string tone(double hz, double level, double seconds) {
    return "-f lavfi -i 'aevalsrc=" + std::to_string(level) + "*sin(2*PI*" + std::to_string(hz) +
           "*t):s=44100:d=" + std::to_string(seconds) + "' ";
}

double level(const std::vector<float>& samples, size_t from, double hz) {
    return test::toneLevel(samples, kRate, from, kWindow, hz);
}

// Where `got` and `want` first differ by more than `tolerance` (of full scale)
// in the level of one of `tones`, window by window; empty when they never do.
std::string firstDifference(const std::vector<float>& got, const std::vector<float>& want,
                            const std::vector<double>& tones, double tolerance) {
    for (size_t from = 0; from < std::max(got.size(), want.size()); from += kWindow)
        for (double hz : tones) {
            const double g = level(got, from, hz), w = level(want, from, hz);
            if (std::fabs(g - w) > tolerance)
                return std::to_string(int(hz)) + " Hz at " + std::to_string(double(from) / kRate) +
                       " s: " + std::to_string(g) + " where the tracks give " + std::to_string(w);
        }
    return {};
}

size_t clipped(const std::vector<float>& samples) {
    return size_t(std::count_if(samples.begin(), samples.end(), [](float v) { return std::fabs(v) >= 0.999f; }));
}

// The length of the first audio stream in seconds, as the file states it.
double statedSeconds(const fs::path& file) {
    const auto out = test::capture("ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 " +
                                   test::quote(file.string()));
    return out && !out->empty() ? std::stod(*out) : -1.0;
}

struct Heard {
    int track;
    double start;  // seconds
};

// The tracks that should be heard, each decoded alone, placed and scaled.
std::vector<float> expectedMix(const fs::path& file, const std::vector<Heard>& heard, double gain) {
    std::vector<float> mix;
    for (const Heard& h : heard) {
        const auto samples = test::ffmpegDecoded(file, kRate, 0, h.track);
        const size_t at = size_t(std::lround(h.start * kRate));
        mix.resize(std::max(mix.size(), at + samples.size()), 0.0f);
        for (size_t i = 0; i < samples.size(); ++i) mix[at + i] += float(gain * samples[i]);
    }
    return mix;
}

}  // namespace

// Which tracks are heard, at what level and where: the lead track (the default)
// with every track that is no alternative to it, each at its own start, their
// sum scaled by the number of tracks that sound so that it never clips; the
// same through every path.
TEST(AudioTracks, EveryPathGivesTheTracksAPlayerPlaysAtTheirTimesWithoutClipping) {
    test::ScratchDir dir;
    struct Row {
        const char* what;
        const char* name;
        std::function<void(const fs::path&)> make;
        std::vector<Heard> heard;
        double gain;
        std::vector<double> tones;  // the frequencies the tracks play
    };
    const std::vector<Row> rows = {
        {"a default track and a commentary", "commentary.mkv",
         [](const fs::path& f) {
             ffmpegMake(f, tone(220, 0.5, 3) + tone(550, 0.5, 3) +
                               "-map 0 -map 1 -c:a flac -metadata:s:a language=eng "
                               "-disposition:a:0 default -disposition:a:1 comment");
         },
         {{0, 0}}, 1, {220, 550}},
        {"two languages", "languages.mp4",
         [](const fs::path& f) {
             ffmpegMake(f, tone(220, 0.5, 3) + tone(550, 0.5, 3) +
                               "-map 0 -map 1 -c:a aac -metadata:s:a:0 language=eng -metadata:s:a:1 "
                               "language=fre -disposition:a:0 default -disposition:a:1 0");
         },
         {{0, 0}}, 1, {220, 550}},
        {"a mix and its two parts", "mix.mkv",
         [](const fs::path& f) {
             ffmpegMake(f,
                        "-f lavfi -i 'aevalsrc=0.45*sin(2*PI*220*t)+0.45*sin(2*PI*330*t):s=44100:d=3' " +
                            tone(220, 0.45, 3) + tone(330, 0.45, 3) + "-map 0 -map 1 -map 2 -c:a flac");
         },
         {{0, 0}, {1, 0}, {2, 0}}, 1.0 / 3, {220, 330}},
        {"a microphone and the system's sound, no mix", "parts.mkv",
         [](const fs::path& f) { ffmpegMake(f, tone(220, 0.5, 3) + tone(330, 0.5, 3) + "-map 0 -map 1 -c:a flac"); },
         {{0, 0}, {1, 0}}, 0.5, {220, 330}},
        {"a track that starts at 3 s", "late.mkv",
         [](const fs::path& f) {
             ffmpegMake(f, tone(220, 0.5, 4) + "-itsoffset 3 " + tone(330, 0.5, 1) + "-map 0 -map 1 -c:a flac");
         },
         {{0, 0}, {1, 3.0}}, 0.5, {220, 330}},
        {"a silent first track", "silent.mp4", test::writeTwoTracksFirstSilent, {{0, 0}, {1, 0}}, 0.5, {330}},
        {"a first track of which nothing decodes", "undecodable.mp4",
         [](const fs::path& f) { test::writeTwoAacTracksFirstDamaged(f, test::FirstTrackDamage::samplesOfOneByte); },
         {{1, 0}}, 1, {220, 330}},
        {"a first track stating 768 kHz and 255 channels", "stating.mkv", test::writeMkvWithTrackStating768k,
         {{1, 0}}, 1, {220, 330}},
        {"two identical tracks at 0.8 of full scale", "twins.mkv",
         [](const fs::path& f) { ffmpegMake(f, tone(220, 0.8, 2) + tone(220, 0.8, 2) + "-map 0 -map 1 -c:a flac"); },
         {{0, 0}, {1, 0}}, 0.5, {220}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path source = dir / row.name;
        row.make(source);
        const auto want = expectedMix(source, row.heard, row.gain);
        ASSERT_GT(want.size(), size_t(kRate));
        const double tolerance = double(want.size()) / 100;

        EXPECT_NEAR(audioDuration(source) * kRate, double(want.size()), tolerance) << "duration";
        // What each path gave, its length in samples and whether it is PCM. The
        // command line (5.1) decodes AAC's padding past the length an M4A's edit
        // list states, and an encoder's overshoot is no clipping of the mix: an
        // M4A's length is the one it states. AAC at 64 kbit/s holds a tone's
        // level to within 0.06 of full scale over 100 ms, PCM to far less.
        struct Got {
            std::string path;
            std::vector<float> samples;
            double length;
            bool pcm;
        };
        std::vector<Got> paths;
        auto pcm = [&](std::string path, std::vector<float> samples) {
            const double length = double(samples.size());
            paths.push_back({std::move(path), std::move(samples), length, true});
        };
        auto m4a = [&](std::string path, const fs::path& file) {
            paths.push_back({std::move(path), test::ffmpegDecoded(file), statedSeconds(file) * kRate, false});
        };
        pcm("loader", stt::AudioLoader::loadSamples(source));
        toWav(source, dir / "out.wav");
        pcm("WAV export", test::ffmpegDecoded(dir / "out.wav"));
        extractToM4A(source, dir / "out.m4a");
        m4a("M4A export", dir / "out.m4a");
        {
            auto imported = capture::Importer::prepare(source, 1, dir / "audio", {}, {});
            EXPECT_NEAR(imported.seconds() * kRate, double(want.size()), tolerance) << "import's duration";
            m4a("import", imported.file());
        }
        for (const Got& got : paths) {
            SCOPED_TRACE(got.path);
            EXPECT_NEAR(got.length, double(want.size()), tolerance);
            EXPECT_EQ(firstDifference(got.samples, want, row.tones, got.pcm ? 0.03 : 0.08), "");
            if (got.pcm) {
                EXPECT_EQ(clipped(got.samples), 0u);
            }
        }
        // The export keeps the sound's own format (every track here is 44.1 kHz
        // mono), not one that an undecodable track's header states.
        EXPECT_EQ(test::capture("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 " +
                                test::quote((dir / "out.wav").string())),
                  "44100,1\n");
    }
}

// A file of 300 tracks is read by one demuxer on the calling thread: threads
// and open files stay where they were, and a lower limit on open files loses
// no track (the last, the longest, sets the length).
TEST(AudioTracks, ManyTracksHoldNeitherThreadsNorFilesAndLoseNoneUnderAFileLimit) {
    test::ScratchDir dir;
    const fs::path source = dir / "many.mkv";
    std::string maps;
    for (int i = 0; i < 299; ++i) maps += "-map 0:a ";
    ffmpegMake(source, tone(220, 0.5, 1) + tone(330, 0.5, 5) + maps + "-map 1:a -c:a flac");

    auto count = [](const char* folder) {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
        return n;
    };
    auto threads = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("Threads:", 0) == 0) return std::stoul(line.substr(8));
        return 0ul;
    };
    const size_t filesBefore = count("/proc/self/fd"), threadsBefore = threads();
    std::atomic<bool> done{false};
    std::atomic<size_t> mostFiles{0}, mostThreads{0};
    std::thread watch([&] {
        while (!done) {
            mostFiles = std::max<size_t>(mostFiles, count("/proc/self/fd"));
            mostThreads = std::max<size_t>(mostThreads, threads());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit tight = was;
    tight.rlim_cur = filesBefore + 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const double expected = 5.0 * kRate;
    try {
        EXPECT_NEAR(double(stt::AudioLoader::loadSamples(source).size()), expected, expected / 100);
        EXPECT_NEAR(audioDuration(source) * kRate, expected, expected / 100);
        toWav(source, dir / "out.wav");
        EXPECT_NEAR(test::probeDuration(dir / "out.wav") * kRate, expected, expected / 100);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    setrlimit(RLIMIT_NOFILE, &was);
    done = true;
    watch.join();
    // The watcher itself, and the WAV the export writes.
    EXPECT_LE(mostThreads.load(), threadsBefore + 1);
    EXPECT_LE(mostFiles.load(), filesBefore + 3);
}

// A file of which nothing decodes gives no export and no note: an export of
// no sound is an error, as an import of no sound is.
TEST(AudioTracks, AFileOfNoSoundIsRefusedByEveryPath) {
    test::ScratchDir dir;
    const fs::path source = dir / "empty.wav";
    test::writeRf64StatingNoData(source);
    EXPECT_THROW(stt::AudioLoader::loadSamples(source), stt::STTError);
    EXPECT_THROW(toWav(source, dir / "out.wav"), library::MediaError);
    EXPECT_FALSE(fs::exists(dir / "out.wav"));
    EXPECT_THROW(extractToM4A(source, dir / "out.m4a"), library::MediaError);
    EXPECT_FALSE(fs::exists(dir / "out.m4a"));
    EXPECT_ANY_THROW(capture::Importer::prepare(source, 1, dir / "audio", {}, {}));
    EXPECT_TRUE(!fs::exists(dir / "audio") || fs::is_empty(dir / "audio"));
}
