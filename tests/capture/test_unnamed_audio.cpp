// Two programs that once ran on one library each saved a note, and the one
// that wrote library.json last kept only its own: the other's audio file is
// named by no note. The next launch finds it and makes it a note again; one
// that cannot be read is kept aside with a log line, never lost or left unnamed.
#include <gtest/gtest.h>

#include "capture/audio_mix.h"
#include "capture/capture_controller.h"
#include "capture/capture_folder.h"
#include "capture/capture_host_recorder.h"
#include "capture/import_runner.h"
#include "capture/importer.h"
#include "library/audio_transcode.h"
#include "library/library.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "support/audio_fixtures.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Session {
    quorilo::test::ScratchDir dir;
    library::Paths paths{dir / "data", dir / "tmp"};
    library::SettingsStore store{dir / "settings.json"};
    library::Prefs prefs{store};
};

// What one launch's recovery makes of the library as it is on disk.
struct Launch {
    explicit Launch(Session& s) : lib(s.paths), runner(Importer::Context{lib, s.prefs, &host}) {
        CaptureController::Parts parts;
        parts.mix = [](const std::vector<fs::path>& files, const fs::path& out, std::stop_token stop) {
            AudioMix::mix(files, out, stop);
        };
        parts.finalize = [](const fs::path& file, const fs::path& out, std::stop_token stop) {
            library::AudioTranscode::extractToM4A(file, out, stop);
        };
        parts.importFile = [this](const fs::path& file, const std::string& title, library::Date createdAt,
                                  CaptureController::Parts::Imported done) {
            runner.importFile(file, title, createdAt, false, std::move(done));
        };
        parts.prefs = &s.prefs;
        parts.host = &host;
        parts.defaultTitle = [](library::Date d) { return "Recovered " + std::to_string(library::msSince1970(d)); };
        parts.captureRoot = s.paths.root() / "captures";
        parts.unnamedAudio = [this] { return lib.unnamedAudioFiles(); };
        controller = std::make_unique<CaptureController>(parts);
        controller->recoverLeftovers();
    }
    bool hasLog(const std::string& part) const {
        for (const auto& l : host.logs)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    test::RecordingCaptureHost host;
    library::Library lib;
    ImportRunner runner;
    std::unique_ptr<CaptureController> controller;
};

TEST(UnnamedAudio, AFileThatNoNoteNamesBecomesANoteAtTheNextLaunchOrIsKeptAsideWithALogLine) {
    quorilo::test::coreApp();
    Session s;
    const fs::path recording = quorilo::test::converted("unnamed-tone-440.m4a", quorilo::test::toneWAV(440, 2.0));
    const fs::path other = quorilo::test::toneWAV(660, 1.5);
    // The race: both programs load the same library, each saves one note.
    int64_t lostId = 0, keptId = 0;
    {
        library::Library first(s.paths), second(s.paths);
        Importer::Context a{first, s.prefs}, b{second, s.prefs};
        lostId = Importer::importFile(a, recording, "Lost", std::nullopt, false);
        first.flush();
        keptId = Importer::importFile(b, other, "Kept", std::nullopt, false);
        second.flush();
    }
    // A file the lost note's program was writing when it was killed.
    const std::string garbage = "not audio at all";
    quorilo::test::writeFile(s.paths.audio() / "imp_1700000000000.m4a", garbage);
    std::string lostFile;
    {
        library::Library reread(s.paths);
        ASSERT_EQ(reread.notes().size(), 1u) << "the race did not lose a note";
        ASSERT_EQ(reread.notes().front().title, "Kept");
        ASSERT_EQ(reread.unnamedAudioFiles().size(), 2u);
        lostFile = reread.unnamedAudioFiles().back().filename().string();
    }

    {
        Launch next(s);
        // The note, then its saved notice once the recovery of its folder is over.
        ASSERT_TRUE(quorilo::test::waitUntil([&] { return next.host.saves.size() == 1; }))
            << "the unnamed recording did not become a note";
        ASSERT_EQ(next.lib.notes().size(), 2u);
        // The unreadable one's recovery fails and says so.
        ASSERT_TRUE(quorilo::test::waitUntil([&] { return next.hasLog("Quorilo error:"); }));
        const library::Note& found = next.lib.notes().back();
        EXPECT_NE(found.title, "Kept");
        EXPECT_EQ(found.createdAt, library::dateFromMs(lostId)) << "dated by the number in its file's name";
        const auto audio = next.lib.audioPath(found);
        ASSERT_TRUE(audio && fs::exists(*audio));
        EXPECT_NEAR(quorilo::test::probeDuration(*audio), 2.0, 0.1);
        EXPECT_TRUE(next.hasLog(lostFile + ", which no note names, is recovered as a note"));
        EXPECT_TRUE(next.lib.unnamedAudioFiles().empty()) << "a file is still named by no note";
        EXPECT_TRUE(next.lib.note(keptId));
    }
    // The unreadable one is kept, whole, in a capture folder of its own for every later launch to try.
    std::vector<fs::path> keptAside;
    for (const auto& e : fs::recursive_directory_iterator(s.paths.root() / "captures"))
        if (e.is_regular_file() && quorilo::test::readFile(e.path()) == garbage) keptAside.push_back(e.path());
    ASSERT_EQ(keptAside.size(), 1u);
    Launch again(s);
    quorilo::test::spin(2s);
    EXPECT_EQ(again.lib.notes().size(), 2u) << "a note was made twice";
    EXPECT_TRUE(fs::exists(keptAside.front()));
}

// Killed after a recording's import copied its file but before the library
// was written: the capture folder, marked with the note's id, makes the note
// again, and the copy in the audio folder does not make a second one.
TEST(UnnamedAudio, ARecordingsCopyIsNotMadeASecondNoteBesideItsCaptureFolder) {
    quorilo::test::coreApp();
    Session s;
    const fs::path recording = quorilo::test::converted("unnamed-tone-550.m4a", quorilo::test::toneWAV(550, 2.0));
    const int64_t id = 1700000000000;
    {
        auto folder = CaptureFolder::create(s.paths.root() / "captures", library::dateFromMs(id - 5000));
        fs::copy_file(recording, folder->path() / "mic.m4a");
        CaptureFolder::markSaved(folder->path(), id);
    }  // the run dies: its folder is a leftover
    fs::create_directories(s.paths.audio());
    fs::copy_file(recording, s.paths.audio() / ("imp_" + std::to_string(id) + ".m4a"));

    Launch next(s);
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return next.host.saves.size() == 1; }))
        << "the recording did not become a note";
    quorilo::test::spin(2s);
    EXPECT_EQ(next.lib.notes().size(), 1u) << "one recording made two notes";
    EXPECT_TRUE(next.lib.unnamedAudioFiles().empty()) << "a file is still named by no note";
}

}  // namespace
}  // namespace quorilo::capture
