// The main window on a real X server, driven by real input events (xdotool):
// the states a user meets, each left as main-*.png in $QUORILO_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include "app/mac_app.h"
#include "app/main_window/ai_pane.h"
#include "app/main_window/mac_live_transcript.h"
#include "app/main_window/note_detail.h"
#include "app/main_window/note_list_model.h"
#include "app/main_window/transcript_model.h"
#include "audio/playback_pulse.h"
#include "audio/player_monitor.h"
#include "audio/pulse_context.h"
#include "capture/importer.h"
#include "library/fmt.h"
#include "main_window_fixture.h"
#include "real_input.h"
#include "support/damaged_media.h"
#include "support/qt_event_loop.h"

using namespace quorilo;
using namespace quorilo::app;
using namespace quorilo::app::testing;
using namespace std::chrono_literals;
using library::TranscriptStatus;

using real::clickAt;
using real::screenshot;
using real::xdotool;

// One window goes through all the states in turn, and later parts lean on earlier ones: the
// timeline and AI parts work on the note that the first click opened, and each recording is ended
// before the next state is set up.
TEST(MainWindowRealRun, ListPlaybackAIAndLiveCardUnderRealInput) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    // Nothing below runs where onX returns false, so the fixture and the window are built only
    // past this line.
    if (!real::onX("MainWindowRealRun.ListPlaybackAIAndLiveCardUnderRealInput")) return;
    WindowFixture f;
    MainWindow& w = f.open();
    MacApp::applyTint(&w);  // as the program shows it
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, quorilo::test::kAnyMachineMs));
    screenshot("main-empty");

    // The offsets set the order of the rows: "Design review", at base + 4000, is the newest and
    // has to come first, because the click on row 0 below expects its id.
    const int64_t base = 1714555800000;
    int64_t done = f.addNote("Design review", base + 4000);
    // Start and end are in seconds and the segments count from 0, so the second one, from 4.5 to
    // 9, has index 1.
    f.lib.saveTranscript(done, WindowFixture::transcript({{0, 4, "Welcome everyone to the design review."},
                                                          {4.5, 9, "We start with the new list layout."},
                                                          {9.5, 14, "Then the export formats and the player."},
                                                          {14.5, 19, "Questions go at the end, please."}}));
    f.addNote("Customer call", base + 3000, true, [](library::Note& n) { n.status = TranscriptStatus::queued; });
    int64_t running = f.addNote("Lecture chapter three", base + 2000, true, [](library::Note& n) {
        n.status = TranscriptStatus::running;
        n.progress = 0.42;
    });
    int64_t failed = f.addNote("Voice memo", base + 1000, true, [](library::Note& n) {
        n.status = TranscriptStatus::failed;
        n.error = "the audio could not be decoded";
    });
    // Lets the event loop run, so that the added notes are laid out and painted before the
    // screenshot.
    test::spin(200ms);
    screenshot("main-list");
    // The status banner over a note being transcribed, and over one that failed.
    f.select(running);
    screenshot("main-running");
    f.select(failed);
    screenshot("main-failed");
    // With nothing selected, the selection asserted next can only come from the click.
    f.router.setSelected(std::nullopt);

    // A click on the first row selects it; Space plays; the segment under the position is marked.
    QListView* list = w.noteList();
    // visualRect is in the viewport's coordinates, so the point is mapped through the viewport and
    // not through the list, whose frame could shift it.
    clickAt(list->viewport()->mapToGlobal(list->visualRect(w.listModel().index(0)).center()));
    ASSERT_EQ(f.router.selected(), done);
    ASSERT_TRUE(w.detail());
    // The length is not there as soon as the note is selected. The timeline checks below take
    // their fractions of it, so it has to be known first.
    ASSERT_TRUE(test::waitUntil([&] { return f.player().durationMs() == 60000; }));
    clickAt(list->viewport()->mapToGlobal(list->visualRect(w.listModel().index(0)).center()));
    xdotool("key space");
    ASSERT_TRUE(test::waitUntil([&] { return f.player().isPlaying(); }));
    // 5000 ms lies between 4.5 s and 9 s, so the segment to be marked is number 1.
    f.player().seek(5000, true);
    EXPECT_TRUE(w.detail()->transcriptModel().isHighlighted(1));
    screenshot("main-playing");
    xdotool("key space");
    // Checked without a wait, so the key must already have been handled by the window when
    // xdotool() returns.
    EXPECT_FALSE(f.player().isPlaying());

    // A click on the timeline puts the position where it landed, paused or playing;
    // the handle drags; the arrow keys step 5 s.
    auto* slider = w.detail()->findChild<QSlider*>("positionSlider");
    ASSERT_TRUE(slider);
    // Turns a fraction of the slider's width into a screen point at half its height: on a slider
    // 400 px wide, 0.75 gives x = 300. It is worked out anew at each call, so it follows the
    // slider if the layout moves.
    auto along = [&](double fraction) {
        return slider->mapToGlobal(QPoint(static_cast<int>(slider->width() * fraction), slider->height() / 2));
    };
    const double note = static_cast<double>(f.player().durationMs());
    clickAt(along(0.75));
    // A click can only hit whole pixels, so 2 % of the length is allowed either way: for 60000 ms
    // the target is 45000, and 43800 to 46200 passes.
    EXPECT_NEAR(static_cast<double>(f.player().currentMs()), 0.75 * note, 0.02 * note);
    // Moving the position must not start a paused player; the click at 0.25 below checks that it
    // does not stop a playing one either.
    EXPECT_FALSE(f.player().isPlaying());
    xdotool("key space");
    ASSERT_TRUE(f.player().isPlaying());
    clickAt(along(0.25));
    EXPECT_NEAR(static_cast<double>(f.player().currentMs()), 0.25 * note, 0.02 * note);
    EXPECT_TRUE(f.player().isPlaying());
    // The press lands at 0.25, where the last click left the handle, so the move to 0.5 drags it
    // from there.
    const QPoint from = along(0.25), to = along(0.5);
    // Press, move and release go in one xdotool call, so the button stays down for the whole move.
    xdotool("mousemove --sync " + std::to_string(from.x()) + " " + std::to_string(from.y()) +
            " mousedown 1 mousemove --sync " + std::to_string(to.x()) + " " + std::to_string(to.y()) + " mouseup 1");
    EXPECT_NEAR(static_cast<double>(f.player().currentMs()), 0.5 * note, 0.02 * note);
    // The drag ends near 30000 ms but rarely on it, so the step is measured from the position
    // really reached.
    const int64_t dragged = f.player().currentMs();
    xdotool("key Right");
    // An exact comparison while the player is playing: it holds only as long as the position does
    // not run on by itself between the two reads.
    EXPECT_EQ(f.player().currentMs(), dragged + NoteDetail::kSliderStepMs);
    xdotool("key space");
    EXPECT_FALSE(f.player().isPlaying());

    // The AI tab: a summary run through a real click.
    clickAt(w.detail()->findChild<QWidget*>("tabAI")->mapToGlobal(QPoint(20, 10)));
    AIPane* pane = w.detail()->aiPane();
    ASSERT_TRUE(pane);
    clickAt(pane->findChild<QWidget*>("ai_summary")->mapToGlobal(QPoint(10, 10)));
    // The pane is also not running before the summary has begun, so the wait asks for the finished
    // row as well.
    ASSERT_TRUE(test::waitUntil([&] { return !pane->running() && pane->resultRows() == 1; }));
    screenshot("main-ai");

    // Recording with no live model: the card above the detail says so.
    f.recording.set(true);
    // liveHasModel is set only for the next recording, so this start finds no model.
    f.live->start(std::nullopt);
    ASSERT_TRUE(w.liveCard());
    screenshot("main-live-no-model");
    f.recording.set(false);
    f.live->cancel();

    // Recording with a model: pass after pass adds lines, and the card ends on the newest each time.
    f.liveHasModel = true;
    f.recording.set(true);
    f.live->start("en");
    ASSERT_TRUE(w.liveCard());
    // The passes are fed only once the transcriber is running, since it does not get there at once
    // after start().
    ASSERT_TRUE(test::waitUntil([&] { return f.live->phase() == transcription::LiveTranscriber::Phase::running; }));
    const char* said[] = {
        "Good morning everyone, and thanks for joining the planning call on such short notice this week.",
        "First the release: the build is ready for testing on Thursday, and the installer has been signed.",
        "The export formats still need a review from the design team before we can call them finished.",
        "Maria will check the player on the new laptops this week, with the long recordings from the lab.",
        "Budget questions go to Tom before the end of the month, together with the travel requests.",
        "Next, the support queue: it is down to twelve open tickets, most of them about the import.",
        "We should move the retrospective to Friday afternoon, since half of the team is out on Monday.",
        "The new onboarding guide is nearly done; comments on the draft are welcome until Wednesday.",
        "Security asked for the audit notes by next week, so please file yours in the shared folder.",
        "Sales would like a short demo of the live transcript for the customer visit in two weeks.",
        "The translations came back from the agency, and the German one needs a second look.",
        "Our test machines are getting old; Priya has a list of replacements with their prices.",
        "For the conference, the talk is accepted, and the slides are due at the end of the month.",
        "Please keep the shared calendar up to date, especially the days you work from home.",
        "Last point: the office is closed on Monday for the holiday, and the call moves to Tuesday.",
        "Before we close, a word on the move: the new desks arrive on the second floor next Friday.",
        "Everyone gets a box on Thursday; label it with your name and the number of your new desk.",
        "The network team will be in over the weekend, so expect the printers to be down for a day.",
        "If you need a quiet room for calls during the move, the library on the third floor is free.",
        "Ahmed is collecting questions about the move, so send them to him rather than to facilities.",
        "One more thing on hiring: two candidates for the support role come in for interviews next week.",
        "Interview slots are in the shared calendar; pick one and add yourself before Wednesday noon.",
        "Any other business? None from the floor, so the actions are in the notes as usual.",
        "That is all for today; the notes go out this afternoon, and thanks again for your time."};
    // Takes the sentences three at a time: 24 of them make eight passes, with i going from 0 to
    // 21. A leftover of one or two sentences would be dropped, so keep their number a multiple of
    // three.
    for (size_t i = 0; i + 2 < std::size(said); i += 3) {
        const std::string three = std::string(said[i]) + " " + said[i + 1] + " " + said[i + 2];
        SCOPED_TRACE(three);
        f.livePass(3.0, {{0, 1.0, three}, {1.2, 1.9, "So"}});
        // Checked after each pass and not just at the end, so a card that falls behind once and
        // catches up later still fails, with the trace naming the pass.
        EXPECT_TRUE(WindowFixture::showsNewestLine(*w.liveCard()));
    }
    // A scroll bar's maximum is 0 while everything fits. Without this check the newest line could
    // be in view merely because the card never had to scroll.
    EXPECT_GT(w.liveCard()->findChild<QScrollArea*>("liveScroll")->verticalScrollBar()->maximum(), 50)
        << "the text fills the card";
    screenshot("main-live-passes");
    f.recording.set(false);
    f.live->cancel();

    // Files dragged over the window: the amber frame.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/talk.m4a")});
    // The event only points to the mime data and does not own it, so data has to live until the
    // event has been handled.
    QDragEnterEvent enter(w.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so dropping() can be asserted without a wait. No drop
    // or leave follows, which keeps the frame up for the screenshot.
    QCoreApplication::sendEvent(&w, &enter);
    ASSERT_TRUE(w.dropping());
    screenshot("main-drop");
}

// A cut MP3 is kept as it is on import, its header still stating the whole
// length: the player shows the note's length (the sound that decodes), and a
// click near the end of the timeline then Space plays to it, the position
// running all the way without a jump.
TEST(MainWindowRealRun, CutMp3PlaysToTheNotesLength) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    const auto server = test::playbackTestServer();
    if (!server) GTEST_SKIP() << "needs the test PulseAudio daemon (scripts/test-services.sh)";
    if (!real::onX("MainWindowRealRun.CutMp3PlaysToTheNotesLength")) return;
    audio::PulseContext context(*server);  // outlives the window and its player
    ASSERT_TRUE(context.waitConnected(10s));
    WindowFixture f;
    // Set before open(), so that the window's player gets real sound output instead of the
    // fixture's hand-advanced playback.
    f.realPlayback = audio::pulsePlaybackOpener(context);
    const auto cut = f.dir / "interview.mp3";
    // The header states 25 s while about 8 s of sound is left, far enough apart to tell which of
    // the two a length came from.
    test::writeCutMp3(cut, 25, 8);
    capture::Importer::Context importing{f.lib, f.prefs};
    const int64_t id = capture::Importer::importFile(importing, cut, "Interview (the download broke off)",
                                                     std::nullopt, false, {});
    const int64_t noteMs = f.lib.lookup(id)->durationMs;
    // The checks below compare with noteMs, so they would prove nothing if the import had taken
    // the header's length.
    ASSERT_LT(noteMs, 9000) << "the note is the sound that decodes, not the header's 25 s";

    MainWindow& w = f.open();
    MacApp::applyTint(&w);
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, quorilo::test::kAnyMachineMs));
    f.select(id);
    audio::Player& player = f.player();
    // Waits for any length, not for the right one, so a player that took the header's 25 s fails
    // the next line with both values shown instead of timing out here.
    ASSERT_TRUE(test::waitUntil([&] { return player.durationMs() > 0; }));
    EXPECT_EQ(player.durationMs(), noteMs);

    auto* slider = w.detail()->findChild<QSlider*>("positionSlider");
    ASSERT_TRUE(slider);
    // Multiplying before dividing matters in whole numbers: 400 * 8 / 10 is 320, while 8 / 10
    // alone would be 0. From 80 % of about 8 s, some 1.6 s are left to play in real time.
    clickAt(slider->mapToGlobal(QPoint(slider->width() * 8 / 10, slider->height() / 2)));
    xdotool("key space");
    ASSERT_TRUE(test::waitUntil([&] { return player.isPlaying(); }));
    int64_t lastHeard = 0;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The player stops by itself at the end, which ends the wait; until then each poll
            // notes the position, so lastHeard keeps the last one seen while playing.
            if (!player.isPlaying()) return true;
            lastHeard = player.currentMs();
            return false;
        }));
    // At the end the position stays on the note's length and does not go back to 0.
    EXPECT_EQ(player.currentMs(), noteMs);
    EXPECT_EQ(player.durationMs(), noteMs);
    // For a note of 8000 ms the last position seen must be past 7500. One that stuck at 6500 and
    // then leapt to the end would pass the two checks above and fail here. The 500 ms cover the
    // gap between the last poll and the stop.
    EXPECT_GT(lastHeard, noteMs - 500) << "the position jumped at the end";
    const QString length = QString::fromStdString(library::Fmt::clock(noteMs));
    EXPECT_EQ(w.detail()->findChild<QLabel*>("position")->text(), length);
    EXPECT_EQ(w.detail()->findChild<QLabel*>("duration")->text(), length);
    screenshot("main-cut-mp3-end");
}
