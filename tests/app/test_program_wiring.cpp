// The main window's actions as the program wires them to its services.
#include <gtest/gtest.h>

#include "app/program_wiring.h"
#include "app/services.h"
#include "app/shell_recording_controls.h"
#include "app_fixture.h"
#include "library/library.h"
#include "support/qt_event_loop.h"
#include "transcription/live_transcriber.h"

namespace quorilo::app {
namespace {

using namespace std::chrono_literals;
using library::TranscriptStatus;
using transcription::LiveTranscriber;

// "Cancel transcription" on the banner of a note whose live transcript still
// finishes ends that finish: nothing is handed over, and the note is left
// untranscribed rather than adopted or queued.
TEST(ProgramWiring, CancelTranscriptionEndsTheLiveTranscriptThatStillFinishes) {
    test::AppFixture app;
    ShellRecordingControls recording{app.recording()};
    const MainWindowDeps deps = mainWindowDeps(app.services(), recording);
    library::Library& lib = app.services().library();
    library::Note note;
    note.id = 11;
    note.title = "Recording";
    const int64_t id = lib.add(note);

    LiveTranscriber& live = app.services().live();
    live.start("en");
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return live.phase() == LiveTranscriber::Phase::running; }));
    // A 10 s recording of which the feed holds nothing: the finish waits to read its file.
    bool done = false;
    std::optional<stt::Transcript> result;
    live.finish(10000, [&](std::optional<stt::Transcript> t) {
        result = std::move(t);
        done = true;
    });
    live.finishing(id);
    ASSERT_EQ(lib.note(id)->status, TranscriptStatus::running);
    quorilo::test::spin(50ms);
    ASSERT_FALSE(done);

    deps.cancel(id);
    EXPECT_TRUE(quorilo::test::waitUntil([&] { return done; }));
    EXPECT_FALSE(result);
    EXPECT_TRUE(live.dismissed(id)) << "the capture controller does not queue it";
    EXPECT_FALSE(live.adopt(result, id));
    EXPECT_EQ(lib.note(id)->status, TranscriptStatus::none);
    EXPECT_FALSE(lib.transcript(id));
    EXPECT_EQ(live.phase(), LiveTranscriber::Phase::off);
}

}  // namespace
}  // namespace quorilo::app
