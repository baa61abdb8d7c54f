// The main window's list and transport under real clicks (xdotool) on the
// test desktop: what the user points at stays where it was.
#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "app/mac_app.h"
#include "app/main_window/note_detail.h"
#include "app/main_window/note_list_model.h"
#include "main_window_fixture.h"
#include "real_input.h"
#include "support/qt_event_loop.h"

using namespace quorilo;
using namespace quorilo::app;
using namespace quorilo::app::testing;
using namespace std::chrono_literals;

using real::clickAt;
using real::screenshot;

namespace {

// Where the transport's parts stand on the screen.
struct TransportPlaces {
    QRect play, position, slider, duration;
    bool operator==(const TransportPlaces&) const = default;
};

TransportPlaces placesOf(NoteDetail& detail) {
    auto global = [](const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); };
    return {
        global(detail.findChild<QToolButton*>("playPause")), global(detail.findChild<QLabel*>("position")),
        global(detail.findChild<QSlider*>("positionSlider")), global(detail.findChild<QLabel*>("duration"))};
}

std::ostream& operator<<(std::ostream& os, const QRect& r) {
    return os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

std::ostream& operator<<(std::ostream& os, const TransportPlaces& p) {
    return os << "play " << p.play << ", position " << p.position << ", slider " << p.slider << ", duration "
              << p.duration;
}

}  // namespace

// Play and pause clicked on the button, the position passing from 9:59 to
// 10:00: the button, the times and the timeline keep their places, so a spot
// on the timeline means the same time before and after.
TEST(MainWindowRealRun, TransportKeepsItsPlaceWhilePlaying) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    if (!real::onX("MainWindowRealRun.TransportKeepsItsPlaceWhilePlaying")) return;
    WindowFixture f;
    const int64_t id = f.addNote("Long lecture", 1714555800000, true, [&](library::Note& n) {
        n.durationMs = 20 * 60 * 1000;
        f.playback.addFile(f.paths.audio() / *n.audioFile, 20 * 60.0);
    });
    MainWindow& w = f.open();
    MacApp::applyTint(&w);
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, quorilo::test::kAnyMachineMs));
    f.select(id);
    ASSERT_TRUE(test::waitUntil([&] { return f.player().durationMs() == 20 * 60 * 1000; }));
    f.player().seek(599'500, false);
    test::spin(100ms);
    NoteDetail& detail = *w.detail();
    const TransportPlaces paused = placesOf(detail);
    screenshot("main-transport-paused");

    auto* play = detail.findChild<QToolButton*>("playPause");
    clickAt(real::centreOf(play));
    ASSERT_TRUE(test::waitUntil([&] { return f.player().isPlaying(); }));
    f.playback.advance(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return detail.findChild<QLabel*>("position")->text() == "10:00"; }));
    test::spin(100ms);
    EXPECT_EQ(placesOf(detail), paused) << "while playing at 10:00";
    screenshot("main-transport-playing");

    clickAt(real::centreOf(play));
    ASSERT_TRUE(test::waitUntil([&] { return !f.player().isPlaying(); }));
    test::spin(100ms);
    EXPECT_EQ(placesOf(detail), paused) << "paused again";
}

// A click on the last row, half hidden under the list's bottom edge, scrolls
// it into view and shows its note (not the row that scrolled under the
// pointer); that row stays highlighted.
TEST(MainWindowRealRun, TheShownNotesRowStaysHighlightedAfterAClickOnAHalfHiddenRow) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    if (!real::onX("MainWindowRealRun.TheShownNotesRowStaysHighlightedAfterAClickOnAHalfHiddenRow")) return;
    WindowFixture f;
    for (int i = 0; i < 30; ++i)
        f.addNote("Weekly meeting " + std::to_string(30 - i), 1714555800000 - i * 60000);
    MainWindow& w = f.open();
    MacApp::applyTint(&w);
    w.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, quorilo::test::kAnyMachineMs));
    QListView* list = w.noteList();
    // The window's height leaves the last visible row half shown.
    const int rowHeight = list->visualRect(w.listModel().index(0)).height();
    ASSERT_GT(rowHeight, 10);
    const int shownHeight = list->viewport()->height();
    w.resize(w.width(), w.height() + rowHeight / 2 - shownHeight % rowHeight);
    ASSERT_TRUE(test::waitUntil([&] { return list->viewport()->height() % rowHeight == rowHeight / 2; }));

    const QModelIndex half = list->indexAt(QPoint(10, list->viewport()->height() - 2));
    ASSERT_TRUE(half.isValid());
    ASSERT_GT(list->visualRect(half).bottom(), list->viewport()->height()) << "the row is wholly shown";
    const int64_t id = half.data(NoteListModel::IdRole).toLongLong();
    screenshot("main-list-half-row");
    // A click as a hand makes it: the pointer slips 2 px while the button is down.
    const QPoint press = list->viewport()->mapToGlobal(list->visualRect(half).topLeft() + QPoint(40, 6));
    real::xdotool("mousemove --sync 1 1 mousemove --sync " + std::to_string(press.x()) + " " +
                  std::to_string(press.y()) + " mousedown 1 mousemove --sync " + std::to_string(press.x()) +
                  " " + std::to_string(press.y() + 2) + " mouseup 1");
    ASSERT_TRUE(test::waitUntil([&] { return f.router.selected() == id && w.detail(); }));
    test::spin(QApplication::doubleClickInterval() * 1ms + 300ms);  // the view's own delayed scroll

    const QModelIndex row = w.listModel().index(w.listModel().rowOf(id));
    EXPECT_TRUE(list->selectionModel()->isSelected(row)) << "the shown note's row is not highlighted";
    EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), 1);
    EXPECT_EQ(list->currentIndex(), row);
    EXPECT_LE(list->visualRect(row).bottom(), list->viewport()->height()) << "the row is still cut off";
    EXPECT_EQ(f.router.selected(), id);
    screenshot("main-list-half-row-clicked");

    // Ctrl+click on the shown note's row does not take its highlight away.
    const QPoint at = list->viewport()->mapToGlobal(list->visualRect(row).center());
    real::xdotool("mousemove --sync 1 1 mousemove --sync " + std::to_string(at.x()) + " " +
                  std::to_string(at.y()) + " keydown ctrl click 1 keyup ctrl");
    EXPECT_TRUE(list->selectionModel()->isSelected(row)) << "after Ctrl+click";
    EXPECT_EQ(f.router.selected(), id);

    // The Down key moves both to the next note.
    real::xdotool("key Down");
    const QModelIndex next = w.listModel().index(row.row() + 1);
    EXPECT_EQ(f.router.selected(), next.data(NoteListModel::IdRole).toLongLong());
    EXPECT_EQ(list->selectionModel()->selectedIndexes(), QModelIndexList{next});
}

// A note opened by a real click in the list lays its transcript rows out to
// the view's width, wrapped, and again after the window is made narrower.
TEST(MainWindowRealRun, TranscriptRowsWrapAfterAClickInTheListAndAfterAResize) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    if (!real::onX("MainWindowRealRun.TranscriptRowsWrapAfterAClickInTheListAndAfterAResize")) return;
    WindowFixture f;
    f.addNote("Morning walk", 1714555800000 + 60000);
    const int64_t id = f.addNote("Reading aloud", 1714555800000);
    std::vector<std::tuple<double, double, std::string>> segments;
    for (int i = 0; i < 24; ++i)
        segments.emplace_back(i * 6.0, i * 6.0 + 5.0,
                              "the girl dressed in all her finery walked along the river bank towards the old "
                              "mill where the miller sat waiting for news of the harvest, part " +
                                  std::to_string(i + 1));
    f.lib.saveTranscript(id, WindowFixture::transcript(segments));
    MainWindow& w = f.open();
    MacApp::applyTint(&w);
    w.move(0, 0);
    w.resize(1100, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 10000));
    QListView* list = w.noteList();
    const QModelIndex row = w.listModel().index(w.listModel().rowOf(id));
    clickAt(list->viewport()->mapToGlobal(list->visualRect(row).center()));
    ASSERT_TRUE(test::waitUntil([&] { return w.detail() && w.detail()->noteId() == id; }));
    EXPECT_TRUE(WindowFixture::rowsWrapToTheView(*w.detail())) << "opened by a click";
    screenshot("main-transcript-wrapped-after-click");

    real::xdotool("windowsize " + std::to_string(w.winId()) + " 820 700");
    ASSERT_TRUE(test::waitUntil([&] { return w.width() == 820; }));
    EXPECT_TRUE(WindowFixture::rowsWrapToTheView(*w.detail())) << "after a resize";
    screenshot("main-transcript-wrapped-after-resize");
}
