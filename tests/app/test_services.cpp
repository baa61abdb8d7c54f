// The composition root: what it installs behind the shared accessors, how the
// services reach each other through it, and its teardown.
#include <gtest/gtest.h>

#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

#include "app/audio_export_runner.h"
#include "app/router.h"
#include "app/services.h"
#include "capture/import_runner.h"
#include "app_fixture.h"
#include "support/audio_fixtures.h"
#include "support/qt_event_loop.h"
#include "library/library.h"
#include "library/paths.h"
#include "support/test_env.h"
#include "stt/transcript.h"
#include "study/study_store.h"
#include "transcription/live_transcriber.h"
#include "transcription/speech_models.h"
#include "transcription/transcriber.h"

namespace quorilo::app {
namespace {

// The program's log lines while it lives.
class LogLines {
public:
    // Puts its own handler in place of Qt's current one and keeps that one for the destructor, so
    // instances have to end in the reverse order of their making.
    LogLines() { previous_ = qInstallMessageHandler(&LogLines::take); }
    ~LogLines() { qInstallMessageHandler(previous_); }
    // Returns a copy made under the lock, so the caller can search it while other threads go on
    // logging. The lines are not emptied between instances.
    static std::vector<std::string> taken() {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    // Qt may call the handler from whichever thread logs, so the lines are touched only under this
    // mutex.
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    // Static because Qt takes a plain function pointer with no room for an object; that is why the
    // lines and their mutex are static too. Messages are kept here and not passed on to the
    // previous handler.
    static void take(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard lock(mutex());
        lines().push_back(message.toStdString());
    }
    QtMessageHandler previous_;
};

TEST(Services, SharedAccessorsHandOutWhatTheRootBuiltUntilItIsGone) {
    {
        // The inner block ends the fixture, and the services with it, before the checks that
        // follow it.
        test::AppFixture app;
        Services& s = app.services();
        // Addresses are compared, not contents: each accessor must hand out the very object that
        // the root owns, not a second one of the same type.
        EXPECT_EQ(&Services::shared(), &s);
        EXPECT_EQ(&Router::shared(), &s.router());
        EXPECT_EQ(&study::StudyStore::shared(), &s.study());
        EXPECT_EQ(&transcription::SpeechModels::shared(), &s.speechModels());
        EXPECT_EQ(&transcription::Transcriber::shared(), &s.transcriber());
        EXPECT_EQ(&transcription::LiveTranscriber::shared(), &s.live());
        EXPECT_EQ(s.library().paths().root(), app.dir.path() / "data");
    }
    EXPECT_FALSE(Services::exists());
    // Once the root is gone an accessor must throw rather than return a reference to a destroyed
    // service.
    EXPECT_THROW(Router::shared(), std::logic_error);
    EXPECT_THROW(transcription::Transcriber::shared(), std::logic_error);
    EXPECT_THROW(transcription::SpeechModels::shared(), std::logic_error);
    EXPECT_THROW(transcription::LiveTranscriber::shared(), std::logic_error);
    EXPECT_THROW(study::StudyStore::shared(), std::logic_error);
}

TEST(Services, TheStudyStoreIsTheLibrarysPruner) {
    test::AppFixture app;
    const int64_t kept = app.addNote("kept", 1'000);
    const int64_t gone = app.addNote("gone", 2'000);
    app.services().study().addCards(kept, {{"kept front", "back"}});
    app.services().study().addCards(gone, {{"gone front", "back"}});
    // Nothing here tells the study store of the deletion. The card can go only if the library
    // passes the deleted ids on to it.
    app.services().library().deleteForever({gone});
    const auto& cards = app.services().study().data().cards;
    // An ASSERT, because the next line reads the first card.
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].noteId, kept);
}

TEST(Services, AFailedSaveIsToasted) {
    test::AppFixture app;
    auto& library = app.services().library();
    const int64_t id = app.addNote("kept", 1'000);
    stt::Transcript transcript;
    transcript.segments.push_back({.id = 0, .start = 0, .end = 1, .text = "words"});
    // This first save works, so the failure further down comes from the obstacle and not from the
    // note or the transcript.
    library.saveTranscript(id, transcript);
    // A folder at the transcript's path makes its next write fail, even for root.
    std::filesystem::remove(library.paths().transcriptFile(id));
    // The transcript's path becomes a folder with another folder inside, so it can neither be
    // opened as a file nor removed as an empty folder.
    std::filesystem::create_directories(library.paths().transcriptFile(id) / "in-the-way");
    library.saveTranscript(id, transcript);
    const auto& toast = app.services().router().toastText();
    // Polled with the event loop running, so the test does not depend on the toast being up by the
    // time the save returns.
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return toast.has_value(); }));
    EXPECT_NE(toast->find("transcript"), std::string::npos) << *toast;
}

TEST(Services, QuitCancelsTheImportUnderWayAndLeavesNothingOfIt) {
    test::AppFixture app;
    Services& s = app.services();
    // Half an hour of sound re-encoded: its import runs far beyond the quit.
    const std::filesystem::path media = app.dir.path() / "long.mkv";
    ASSERT_EQ(quorilo::test::run("ffmpeg -loglevel error -y -f lavfi -i sine=sample_rate=16000:d=1800 -c:a pcm_s16le " +
                                 quorilo::test::quote(media.string())),
              0);
    const auto audio = s.library().paths().audio();
    // True once a file in the audio folder has bytes in it. With the error code a folder that does
    // not exist yet counts as empty instead of throwing.
    auto writing = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(audio, ec))
            if (std::filesystem::file_size(e.path(), ec) > 0) return true;
        return false;
    };
    s.importer().importFiles({media});
    // The quit has to come in the middle of the work. Without this wait it could come before the
    // first byte, and an empty folder afterwards would prove nothing.
    ASSERT_TRUE(quorilo::test::waitUntil(writing));
    s.shutDown();
    // Read right after shutDown returns: the importer has to be idle by then, not some time later.
    EXPECT_FALSE(s.importer().busy());
    // The worker ended with the quit: no file is written after it, and no note comes.
    quorilo::test::spin(std::chrono::milliseconds(300));
    EXPECT_FALSE(writing());
    EXPECT_TRUE(s.library().notes().empty());
}

TEST(Services, QuitCancelsTheAudioExportUnderWayAndLeavesNothingOfIt) {
    test::AppFixture app;
    Services& s = app.services();
    // Half an hour of sound to encode as M4A: its export runs far beyond the quit.
    library::Note note;
    // The id doubles as the creation time in milliseconds, and the audio file's name carries the
    // same number.
    note.id = 1'000'000;
    note.title = "Long lecture";
    note.createdAt = library::dateFromMs(note.id);
    note.audioFile = "imp_1000000.wav";
    std::filesystem::create_directories(s.library().paths().audio());
    // The sound must really be in the library's audio folder under the note's file name, since the
    // export reads it from there.
    std::filesystem::copy_file(quorilo::test::silenceWAV(1800, 8000), s.library().paths().audio() / *note.audioFile);
    s.library().add(note);
    const auto exports = s.library().paths().exports();
    // Searches below the exports folder as well, because an export writes into a folder of its
    // own.
    auto writing = [&] {
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(exports, ec))
            if (e.is_regular_file(ec) && e.file_size(ec) > 0) return true;
        return false;
    };
    bool reported = false;
    s.audioExports().start(note, "m4a", [&](auto, auto) { reported = true; });
    ASSERT_TRUE(quorilo::test::waitUntil(writing));

    const auto quit = std::chrono::steady_clock::now();
    {
        // Lives only around the shutdown, so Qt's usual handler is back for the rest of the test.
        LogLines log;
        s.shutDown();
        // The export the user waits for is not dropped without a word.
        const auto lines = LogLines::taken();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("audio export of \"Long lecture\" as m4a was cancelled") != std::string::npos;
        })) << "the log says nothing of the cancelled export";
    }
    // Staying below the limit shows that the export was ended by its cancellation and not given up
    // when the wait ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - quit, AudioExportRunner::kQuitWait);
    EXPECT_EQ(s.audioExports().running(), 0);
    // The conversion ended with the quit: its half-made file and folder are gone, and nothing is reported.
    quorilo::test::spin(std::chrono::milliseconds(300));
    std::error_code ec;
    // Both outcomes count as clean: an exports folder with nothing in it, or none at all. For a
    // missing folder is_empty gives false through the error code, so the second half decides.
    EXPECT_TRUE(std::filesystem::is_empty(exports, ec) || !std::filesystem::exists(exports));
    // The spin above gave a late report the chance to arrive, so false here means that the
    // callback was dropped.
    EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace quorilo::app
