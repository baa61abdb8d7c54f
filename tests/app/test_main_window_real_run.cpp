// The main window on a real X server, driven by real input events (xdotool):
// the states a user meets, each left as main-*.png in $QUORILO_SCREENSHOT_DIR.
#include <gtest/gtest.h>

#include <QListView>
#include <QMimeData>
#include <QTest>

#include "app/mac_app.h"
#include "app/main_window/ai_pane.h"
#include "app/main_window/note_detail.h"
#include "app/main_window/note_list_model.h"
#include "app/main_window/transcript_model.h"
#include "main_window_fixture.h"
#include "real_input.h"

using namespace quorilo;
using namespace quorilo::app;
using namespace quorilo::app::testing;
using namespace std::chrono_literals;
using library::TranscriptStatus;

using real::clickAt;
using real::screenshot;
using real::xdotool;

TEST(MainWindowRealRun, ListPlaybackAIAndLiveCardUnderRealInput) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    if (!real::onX("MainWindowRealRun.ListPlaybackAIAndLiveCardUnderRealInput")) return;
    WindowFixture f;
    MainWindow& w = f.open();
    MacApp::applyTint(&w);  // as the program shows it
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 10000));
    screenshot("main-empty");

    const int64_t base = 1714555800000;
    int64_t done = f.addNote("Design review", base + 4000);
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
    test::spin(200ms);
    screenshot("main-list");
    // The status banner over a note being transcribed, and over one that failed.
    f.select(running);
    screenshot("main-running");
    f.select(failed);
    screenshot("main-failed");
    f.router.setSelected(std::nullopt);

    // A click on the first row selects it; Space plays; the segment under the position is marked.
    QListView* list = w.noteList();
    clickAt(list->viewport()->mapToGlobal(list->visualRect(w.listModel().index(0)).center()));
    ASSERT_EQ(f.router.selected(), done);
    ASSERT_TRUE(w.detail());
    ASSERT_TRUE(test::waitUntil([&] { return f.player().durationMs() == 60000; }));
    clickAt(list->viewport()->mapToGlobal(list->visualRect(w.listModel().index(0)).center()));
    xdotool("key space");
    ASSERT_TRUE(test::waitUntil([&] { return f.player().isPlaying(); }));
    f.player().seek(5000, true);
    EXPECT_TRUE(w.detail()->transcriptModel().isHighlighted(1));
    screenshot("main-playing");
    xdotool("key space");
    EXPECT_FALSE(f.player().isPlaying());

    // The AI tab: a summary run through a real click.
    clickAt(w.detail()->findChild<QWidget*>("tabAI")->mapToGlobal(QPoint(20, 10)));
    AIPane* pane = w.detail()->aiPane();
    ASSERT_TRUE(pane);
    clickAt(pane->findChild<QWidget*>("ai_summary")->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(test::waitUntil([&] { return !pane->running() && pane->resultRows() == 1; }, 30s));
    screenshot("main-ai");

    // Recording with no live model: the card above the detail says so.
    f.recording.set(true);
    f.live->start(std::nullopt);
    ASSERT_TRUE(w.liveCard());
    screenshot("main-live-no-model");
    f.recording.set(false);
    f.live->cancel();

    // Files dragged over the window: the amber frame.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/tmp/talk.m4a")});
    QDragEnterEvent enter(w.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &enter);
    ASSERT_TRUE(w.dropping());
    screenshot("main-drop");
}
