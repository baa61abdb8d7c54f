#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTimer>
#include <atomic>
#include <thread>

#include "audio/player_tone.h"
#include "capture/import_runner.h"
#include "capture/importer.h"
#include "capture/recorder.h"
#include "library/localization.h"
#include "support/audio_fixtures.h"
#include "support/damaged_media.h"
#include "support/qt_event_loop.h"
#include "support/scratch_library.h"
#include "support/test_env.h"

using namespace quorilo;
using namespace quorilo::capture;
using library::Date;
using test::quote;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
constexpr int64_t kStamp = 1714555800123;  // 2024-05-01T09:30:00.123Z

struct RecordingHost : ImportHost {
    std::vector<int64_t> queued, selected;
    std::vector<std::string> toasts;
    int shown = 0;
    void enqueue(int64_t id) override { queued.push_back(id); }
    void toast(const std::string& t) override { toasts.push_back(t); }
    void select(int64_t id) override { selected.push_back(id); }
    void showMainWindow() override { ++shown; }
};

struct ImportFixture : test::ScratchLibrary {
    ImportFixture() : ScratchLibrary("en") { nowMs = kStamp; }
    RecordingHost host;
    Importer::Context ctx{lib, prefs, &host, [this] { return library::dateFromMs(*nowMs); }};

    fs::path make(const std::string& name, const std::string& ffmpegArgs) {
        fs::path p = dir / "in" / name;
        fs::create_directories(p.parent_path());
        EXPECT_EQ(test::run("ffmpeg -loglevel error -y " + ffmpegArgs + " " + quote(p.string())), 0) << name;
        return p;
    }
    size_t audioFiles() const {
        if (!fs::exists(paths.audio())) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(paths.audio()), {}));
    }
};
}  // namespace

TEST(Importer, ImportsEveryKindOfMediaFile) {
    ImportFixture f;
    f.prefs.setDefaultLanguage("de");
    struct Case {
        std::string name, args, storedExt, title;
        int64_t ms;
    };
    const Case cases[] = {
        {"Talk.MP3", "-f lavfi -i sine=d=2 -c:a libmp3lame", "mp3", "Talk", 2000},
        {"a.wav", "-f lavfi -i sine=d=1.5", "wav", "a", 1500},
        {"b.flac", "-f lavfi -i sine=d=1", "flac", "b", 1000},
        {"c.aac", "-f lavfi -i sine=d=1 -c:a aac", "aac", "c", 1000},
        {"d.m4a", "-f lavfi -i sine=d=1 -c:a aac", "m4a", "d", 1000},
        {"e.ogg", "-f lavfi -i sine=d=1 -c:a libopus", "m4a", "e", 1000},
        {"v.mp4", "-f lavfi -i testsrc=d=1 -f lavfi -i sine=d=1 -c:v mpeg4 -c:a aac -shortest", "m4a", "v",
         1000},
        {"w.webm", "-f lavfi -i testsrc=d=1 -f lavfi -i sine=d=1 -c:v libvpx -c:a libopus -shortest", "m4a",
         "w", 1000},
        {"noext", "-f lavfi -i sine=d=1 -f wav", "m4a", "noext", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path src = f.make(c.name, c.args);
        int64_t id = Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, false);
        auto note = f.lib.note(id);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->title, c.title);
        EXPECT_NEAR(static_cast<double>(note->durationMs), static_cast<double>(c.ms), 80);
        ASSERT_TRUE(note->audioFile);
        EXPECT_EQ(*note->audioFile, "imp_" + std::to_string(id) + "." + c.storedExt);
        EXPECT_EQ(note->audioBytes, static_cast<int64_t>(fs::file_size(f.paths.audio() / *note->audioFile)));
        EXPECT_EQ(note->language, "de");
        EXPECT_EQ(note->status, library::TranscriptStatus::none);
        EXPECT_EQ(note->createdAt, library::dateFromMs(kStamp));
    }
    EXPECT_EQ(f.audioFiles(), std::size(cases));
}

TEST(Importer, SameMillisecondImportsNeverShareAFile) {
    ImportFixture f;
    fs::path src = f.make("a.wav", "-f lavfi -i sine=d=1");
    int64_t first = Importer::importFile(f.ctx, src, "one", std::nullopt, false);
    int64_t second = Importer::importFile(f.ctx, src, "two", std::nullopt, false);
    EXPECT_EQ(first, kStamp);
    EXPECT_EQ(second, kStamp + 1);
    // A stray file with the next name is never overwritten either.
    test::writeFile(f.paths.audio() / ("imp_" + std::to_string(kStamp + 2) + ".wav"), "keep");
    int64_t third = Importer::importFile(f.ctx, src, "three", std::nullopt, false);
    EXPECT_EQ(third, kStamp + 3);
    EXPECT_EQ(test::readFile(f.paths.audio() / ("imp_" + std::to_string(kStamp + 2) + ".wav")), "keep");
    EXPECT_NE(f.lib.note(first)->audioFile, f.lib.note(second)->audioFile);
}

TEST(Importer, FailuresLeaveNothingBehind) {
    ImportFixture f;
    fs::path video = f.make("silent.mp4", "-f lavfi -i testsrc=d=1 -c:v mpeg4");
    fs::path junk = f.dir / "in" / "junk.mp3";
    test::writeFile(junk, std::string(3000, '\x42'));
    fs::path empty = f.make("empty.wav", "-f lavfi -i sine=d=1 -t 0");
    // Headers that look right over audio of which nothing decodes.
    fs::path gsm = f.dir / "in" / "gsm.wav";
    test::writeGsmWavNothingDecodes(gsm);
    fs::path damaged = f.dir / "in" / "damaged.m4a";
    test::writeM4aWithDamagedPackets(damaged, 0, true);
    // Rates no real audio has: the first would be a nine-hour note.
    fs::path oneHz = f.dir / "in" / "1-hz.wav";
    test::writePcmWav(oneHz, 1, 1, 32000);
    fs::path gigaHz = f.dir / "in" / "1-ghz.wav";
    test::writePcmWav(gigaHz, 1u << 30, 1, 64);
    for (const auto& src : {video, junk, empty, gsm, damaged, oneHz, gigaHz}) {
        SCOPED_TRACE(src.filename().string());
        EXPECT_THROW(Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, false), Importer::Failure);
    }
    EXPECT_EQ(f.audioFiles(), 0u);
    EXPECT_TRUE(f.lib.notes().empty());
}

TEST(Importer, TitlesLanguageAndQueueing) {
    ImportFixture f;
    fs::path src = f.make("talk.wav", "-f lavfi -i sine=d=1");
    f.prefs.setDefaultLanguage("auto");
    f.prefs.setAutoTranscribe(true);
    Date when = library::dateFromMs(1600000000000);
    int64_t id = Importer::importFile(f.ctx, src, "", when, true);
    auto note = f.lib.note(id);
    EXPECT_EQ(note->title, Recorder::defaultTitle(library::dateFromMs(kStamp)));
    EXPECT_EQ(note->createdAt, when);
    EXPECT_EQ(note->language, std::nullopt);
    EXPECT_EQ(f.host.queued, std::vector<int64_t>{id});
    f.prefs.setAutoTranscribe(false);
    Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, true);
    EXPECT_EQ(f.host.queued.size(), 1u);
}

TEST(Recorder, DefaultTitleFollowsTheLocale) {
    const Date d = library::dateFromMs(1714555800000);  // Wednesday 2024-05-01 09:30 UTC
    // Each locale arranges the same fields its own way.
    auto inOrder = [](const std::string& text, std::initializer_list<const char*> parts) {
        size_t at = 0;
        for (const char* p : parts) {
            at = text.find(p, at);
            if (at == std::string::npos) return false;
        }
        return true;
    };
    const std::string en = Recorder::defaultTitle(d, "en_GB", "UTC");
    EXPECT_TRUE(inOrder(en, {"Wed", "1", "May", "09:30"})) << en;
    const std::string de = Recorder::defaultTitle(d, "de", "UTC");
    EXPECT_TRUE(inOrder(de, {"Mi", "1.", "Mai", "09:30"})) << de;
    EXPECT_EQ(Recorder::defaultTitle(library::dateFromMs(1714575600000), "en_US", "UTC").find("PM"),
              std::string::npos);
}

TEST(Importer, ANameThatIsNotUtf8AndASourceOpenToAllGiveASavablePrivateNote) {
    ImportFixture f;
    const mode_t before = ::umask(0);
    for (const auto& [name, args] :
         {std::pair<std::string, std::string>{"caf\xE9 talk.wav", "-f lavfi -i sine=d=1"},
          {"open\xFF.ogg", "-f lavfi -i sine=d=1 -c:a libopus"}}) {
        SCOPED_TRACE(name);
        fs::path src = f.make(name, args);
        fs::permissions(src, fs::perms::all);
        int64_t id = Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, false);
        struct stat st {};
        ASSERT_EQ(::stat((f.paths.audio() / *f.lib.note(id)->audioFile).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    ::umask(before);
    f.lib.flush();
    EXPECT_FALSE(f.lib.lastSaveError());
    library::Library again(
        f.paths, [] { return library::dateFromMs(kStamp); }, nullptr, "en");
    ASSERT_EQ(again.notes().size(), 2u);
    EXPECT_EQ(again.notes()[0].title, "caf\xEF\xBF\xBD talk");
    EXPECT_EQ(again.notes()[1].title, "open\xEF\xBF\xBD");
}

TEST(Importer, ADamagedHeaderGivesTheDecodedDuration) {
    ImportFixture f;
    fs::create_directories(f.dir / "in");
    test::writeMp3ClaimingFrames(f.dir / "in" / "two-years.mp3", 0x7fffffff);
    int64_t id =
        Importer::importFile(f.ctx, f.dir / "in" / "two-years.mp3", std::nullopt, std::nullopt, false);
    EXPECT_NEAR(static_cast<double>(f.lib.note(id)->durationMs), 2000.0, 100.0);
}

// A damaged file's note lasts as long as the audio the command line decodes
// from it, whether the file is copied or its audio extracted.
TEST(Importer, DamagedFilesLastAsLongAsWhatDecodes) {
    ImportFixture f;
    fs::create_directories(f.dir / "in");
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
    };
    for (const Case& c : {Case{"clip.mp4", test::writeMp4WithVideoChunkPastTheEnd},
                          Case{"zeroed.flac", test::writeFlacWithZeroedRange},
                          Case{"spliced.flac", test::writeSplicedFlac}}) {
        SCOPED_TRACE(c.name);
        const fs::path src = f.dir / "in" / c.name;
        c.make(src);
        const auto bytes = test::capture("ffmpeg -nostdin -v quiet -i " + quote(src.string()) +
                                         " -ac 1 -ar 16000 -f s16le - | wc -c");
        ASSERT_TRUE(bytes);
        const double decodedMs = std::stod(*bytes) / 2 / 16;
        const int64_t id = Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, false);
        EXPECT_NEAR(static_cast<double>(f.lib.note(id)->durationMs), decodedMs, decodedMs / 100);
    }
}

// An MPEG-TS file of ADTS AAC that goes from 44.1 kHz mono to 48 kHz stereo is
// extracted to M4A, the raw ADTS stream copied: both notes last what ffmpeg
// decodes, and the stored audio's second tone keeps its pitch.
TEST(Importer, AnAacConfigurationChangeKeepsLengthAndPitch) {
    ImportFixture f;
    fs::create_directories(f.dir / "in");
    for (const std::string name : {"changing.ts", "changing.aac"}) {
        SCOPED_TRACE(name);
        const fs::path src = f.dir / "in" / name;
        test::writeAacChangingConfiguration(src, name.ends_with(".ts"));
        const double expectedMs = static_cast<double>(test::ffmpegDecoded(src).size()) / 16;
        const int64_t id = Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, false);
        EXPECT_NEAR(static_cast<double>(f.lib.note(id)->durationMs), expectedMs, expectedMs / 100);
        const fs::path stored = f.paths.audio() / *f.lib.note(id)->audioFile;
        EXPECT_NEAR(static_cast<double>(test::ffmpegDecoded(stored).size()) / 16, expectedMs,
                    expectedMs / 100);
        const auto tone = test::measureTone(test::ffmpegDecoded(stored, 16000, 3.5), 16000);
        ASSERT_TRUE(tone);
        EXPECT_NEAR(tone->frequency, 330, 330 * 0.01);
    }
}

// A file of several audio tracks, of a type that is copied or one that is
// extracted, is stored as the mix of its tracks in one (tests/capture/
// test_audio_tracks.cpp has which tracks are mixed, and how): the note plays,
// exports and transcribes the same sound, as long as the longest track, and
// a silent first track does not make a silent note.
TEST(Importer, AFileOfSeveralTracksIsStoredAsTheirMix) {
    ImportFixture f;
    fs::create_directories(f.dir / "in");
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
        double seconds, from, to;  // the 330 Hz track sounds from `from` to `to`
    };
    for (const Case& c : {Case{"first-silent.mp4", test::writeTwoTracksFirstSilent, 3.0, 0.5, 2.5},
                          Case{"first-silent.m4a", test::writeTwoTracksFirstSilent, 3.0, 0.5, 2.5},
                          Case{"three.mkv", test::writeThreeTracksMkv, 3.5, 2.8, 3.4}}) {
        SCOPED_TRACE(c.name);
        const fs::path src = f.dir / "in" / c.name;
        c.make(src);
        const int64_t id = Importer::importFile(f.ctx, src, std::nullopt, std::nullopt, false);
        EXPECT_NEAR(static_cast<double>(f.lib.note(id)->durationMs), c.seconds * 1000, 30);
        const fs::path stored = f.paths.audio() / *f.lib.note(id)->audioFile;
        EXPECT_EQ(stored.extension(), ".m4a");
        EXPECT_EQ(test::capture("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                                quote(stored.string())),
                  "audio\n");
        const auto audio = test::ffmpegDecoded(stored, 16000, c.from);
        // The 330 Hz track (1/8 of full scale) mixed at 1/N of its level, N the tracks that sound.
        EXPECT_GT(test::toneLevel(audio, 16000, 0, size_t((c.to - c.from) * 16000), 330), 0.03);
    }
}

// ---- the program's imports: file work on workers, results on the main thread

namespace {
struct RunnerFixture : ImportFixture {
    RunnerFixture() { test::coreApp(); }
    ImportRunner runner{ctx};

    // Waits until the runner has nothing under way.
    bool settled(std::chrono::milliseconds limit = 120s) {
        return test::waitUntil([&] { return !runner.busy(); }, limit);
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& n : lib.notes()) out.push_back(n.title);
        return out;
    }
    // Minutes of mono sound in a container whose audio is re-encoded: its
    // import takes seconds, far more than one turn of the event loop.
    fs::path longMedia(const std::string& name, int seconds) {
        return make(name, "-f lavfi -i sine=f=440:sample_rate=16000:d=" + std::to_string(seconds) +
                              " -c:a pcm_s16le");
    }
};
}  // namespace

TEST(ImportRunner, TheMainThreadKeepsTurningWhileAFileIsImported) {
    RunnerFixture f;
    const fs::path media = f.longMedia("lecture.mkv", 60);
    int ticksWhileImporting = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ticksWhileImporting += f.runner.busy() ? 1 : 0; });
    timer.start(5);
    f.runner.importFiles({media});
    ASSERT_TRUE(f.settled());
    timer.stop();
    ASSERT_EQ(f.titles(), std::vector<std::string>{"lecture"});
    EXPECT_GE(ticksWhileImporting, 3) << "the import ran on the main thread";
    // A single imported file is selected and shown.
    EXPECT_EQ(f.host.selected, std::vector<int64_t>{f.lib.notes()[0].id});
    EXPECT_EQ(f.host.shown, 1);
}

TEST(ImportRunner, FilesFollowOneAnotherInTheirOrderAndEachFailureIsToasted) {
    RunnerFixture f;
    // The first file takes longest: files imported side by side would end out of order.
    const fs::path slow = f.longMedia("slow.mkv", 60);
    const fs::path quick = f.make("quick.wav", "-f lavfi -i sine=d=1");
    const fs::path bad = f.dir / "in" / "bad.wav";
    test::writeFile(bad, "not audio");
    const fs::path last = f.make("last.flac", "-f lavfi -i sine=d=1");
    std::vector<std::vector<fs::path>> shown;
    QObject::connect(&f.runner, &ImportRunner::underWayChanged,
                     [&] { shown.push_back(f.runner.underWay()); });
    f.runner.importFiles({slow, quick, bad, last});
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.titles(), (std::vector<std::string>{"slow", "quick", "last"}));
    EXPECT_EQ(f.host.toasts, std::vector<std::string>{library::L::raw("unknown_error")});
    // Several files: nothing is selected, whatever the outcome.
    EXPECT_TRUE(f.host.selected.empty());
    EXPECT_EQ(f.host.shown, 0);
    // What is under way follows the files, one at a time.
    EXPECT_EQ(shown, (std::vector<std::vector<fs::path>>{{slow}, {quick}, {bad}, {last}, {}}));

    f.runner.importFiles({bad});
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.host.toasts.size(), 2u);
    EXPECT_TRUE(f.host.selected.empty());
}

TEST(ImportRunner, ARecordingsFileIsImportedOffTheMainThreadAndAnswered) {
    RunnerFixture f;
    const fs::path media = f.make("quorilo.m4a", "-f lavfi -i sine=d=2 -c:a aac");
    std::optional<int64_t> id;
    std::exception_ptr error;
    f.runner.importFile(media, "Standup", library::dateFromMs(1600000000000), false,
                        [&](int64_t added, std::exception_ptr e) {
                            id = added;
                            error = e;
                        });
    EXPECT_FALSE(id) << "answered before the event loop turned";
    ASSERT_TRUE(test::waitUntil([&] { return id.has_value(); }));
    EXPECT_FALSE(error);
    const auto note = f.lib.note(*id);
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, "Standup");
    EXPECT_NEAR(static_cast<double>(note->durationMs), 2000.0, 80.0);
    // Not the user's import: no selection, no toast, nothing shown as under way.
    EXPECT_TRUE(f.host.selected.empty());
    EXPECT_TRUE(f.host.toasts.empty());

    const fs::path bad = f.dir / "in" / "bad.m4a";
    test::writeFile(bad, "not audio");
    id.reset();
    f.runner.importFile(bad, "Broken", std::nullopt, false, [&](int64_t added, std::exception_ptr e) {
        id = added;
        error = e;
    });
    EXPECT_TRUE(f.runner.underWay().empty());
    ASSERT_TRUE(test::waitUntil([&] { return id.has_value(); }));
    EXPECT_TRUE(error);
    EXPECT_TRUE(f.host.toasts.empty());
}

TEST(ImportRunner, APipeOrAFolderUnderAMediaNameIsRefusedWithoutOpeningIt) {
    RunnerFixture f;
    fs::create_directories(f.dir / "in");
    const fs::path copiedPipe = f.dir / "in" / "talk.mp3";
    const fs::path extractedPipe = f.dir / "in" / "video.mp4";
    const fs::path folder = f.dir / "in" / "album.flac";
    ASSERT_EQ(::mkfifo(copiedPipe.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(extractedPipe.c_str(), 0600), 0);
    fs::create_directories(folder);
    // A reader that opens a pipe waits for a writer: this one looks for readers
    // and lets them go (end of file) so that a wrong import ends too.
    std::atomic<bool> done{false}, opened{false};
    std::thread writer([&] {
        while (!done) {
            for (const auto& pipe : {copiedPipe, extractedPipe}) {
                const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    opened = true;
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(20ms);
        }
    });
    f.runner.importFiles({copiedPipe, extractedPipe, folder});
    const bool settled = f.settled(20s);
    done = true;
    writer.join();
    ASSERT_TRUE(settled);
    EXPECT_FALSE(opened) << "the importer opened a pipe";
    EXPECT_EQ(f.host.toasts.size(), 3u);
    EXPECT_TRUE(f.lib.notes().empty());
    EXPECT_EQ(f.audioFiles(), 0u);
    for (const auto& file : {copiedPipe, extractedPipe})
        EXPECT_THROW(Importer::importFile(f.ctx, file, std::nullopt, std::nullopt, false), Importer::Failure);
}

TEST(ImportRunner, CancelStopsTheWorkAtOnceAndDropsItsResult) {
    RunnerFixture f;
    // Half an hour of sound: its whole import takes far longer than the wait below.
    const fs::path media = f.longMedia("long.mkv", 1800);
    f.runner.importFiles({media});
    // The extraction is under way once its output grows.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            if (!fs::exists(f.paths.audio())) return false;
            for (const auto& e : fs::directory_iterator(f.paths.audio()))
                if (fs::file_size(e.path()) > 0) return true;
            return false;
        }));
    int changes = 0;
    QObject::connect(&f.runner, &ImportRunner::underWayChanged, [&] { ++changes; });
    f.runner.cancel(1s);
    EXPECT_FALSE(f.runner.busy());
    EXPECT_TRUE(f.runner.underWay().empty());
    EXPECT_EQ(changes, 1);
    // The worker has ended: nothing is left behind, now or later.
    test::spin(300ms);
    EXPECT_EQ(f.audioFiles(), 0u);
    EXPECT_TRUE(f.lib.notes().empty());
    EXPECT_TRUE(f.host.toasts.empty());
}
