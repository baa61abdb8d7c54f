// The tray panel: what it shows in each capture state, its recent notes, its
// commands as a click reaches them, and where it opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/mac_app.h"
#include "app/menu_bar_panel.h"
#include "app/router.h"
#include "app_fixture.h"
#include "capture/mac_prefs.h"
#include "capture/meeting_detector.h"
#include "library/fmt.h"
#include "library/library.h"
#include "library/localization.h"
#include "transcription/live_transcriber.h"

namespace quorilo::app {
namespace {

using capture::CaptureSource;
using library::L;

// A panel over the app fixture's services and its recording double. The three commands that leave
// the panel are replaced by counters, and the panel is declared after the app so that it goes
// before the services it was given.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = app.services();
        MenuBarPanel::Deps deps{app.recording(), s.detector(), s.macPrefs(), s.library(), s.live(), s.router()};
        deps.importFiles = [this] { ++imports; };
        deps.openSettings = [this] { ++settings; };
        deps.quit = [this] { ++quits; };
        panel = std::make_unique<MenuBarPanel>(std::move(deps));
        // Shown before the detector starts, so the tests see an open panel follow later changes
        // rather than one built in its final state.
        panel->show();
        s.detector().start();
    }
    template <class T>
    T* child(const char* name) {
        // Widgets are found by object name, so renaming one in the panel breaks these tests. The
        // failure message tells which name was not found.
        auto* w = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Visibility is asked relative to the panel, so the answer is about the widget and the parents
    // between them, and holds even when the panel itself is hidden.
    bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(panel.get()); }

    test::AppFixture app;
    std::unique_ptr<MenuBarPanel> panel;
    int imports = 0, settings = 0, quits = 0;
};

TEST_F(PanelTest, MiddleFollowsTheCaptureState) {
    auto& rec = app.recording();
    struct Expect {
        bool recordingCard, meetingCard, rows, rowsEnabled;
    };
    // One row of the state table: which of the three blocks are visible, and whether the record
    // rows accept clicks. The trace adds the state's name to a failure, since the calls share
    // these lines.
    auto check = [&](const char* state, Expect e) {
        SCOPED_TRACE(state);
        EXPECT_EQ(shown("recordingCard"), e.recordingCard);
        EXPECT_EQ(shown("meetingCard"), e.meetingCard);
        EXPECT_EQ(shown("recordRows"), e.rows);
        EXPECT_EQ(child<QWidget>("recordRows")->isEnabled(), e.rowsEnabled);
    };
    check("idle", {false, false, true, true});
    app.confirmCall("us.zoom.xos");
    check("call", {false, true, true, true});
    EXPECT_EQ(child<QPushButton>("recordMeeting")->text().toStdString(),
              L::format("mac_record_meeting", {std::string("Zoom")}));
    // The start time is left at the clock's epoch because only the cards and the title are checked
    // here, not the elapsed time.
    rec.setRecording(CaptureSource::meetingOf(*app.services().detector().meeting()), capture::Date{});
    // The recording card replaces both the call card and the rows. The rows are hidden, not
    // disabled.
    check("recording", {true, false, false, true});
    EXPECT_EQ(child<QLabel>("recordingTitle")->text().toStdString(),
              L::format("mac_recording_call", {std::string("Zoom")}));
    rec.stop({});
    // While a save is under way the rows come back but are disabled. The call card comes back as
    // well, and its button stays enabled, so the next recording of the same call can be asked for.
    check("saving during the call", {false, true, true, false});
    EXPECT_TRUE(child<QPushButton>("recordMeeting")->isEnabled());
    rec.finishSave(1);
    app.endCall();
    check("idle again", {false, false, true, true});
}

TEST_F(PanelTest, RecordingTitlesAndTheLiveCard) {
    auto& rec = app.recording();
    rec.setRecording(CaptureSource::mic(), capture::Date{});
    EXPECT_EQ(child<QLabel>("recordingTitle")->text().toStdString(), L::raw("mac_record_mic"));
    // The precondition of the next check: setting the double to recording does not start the live
    // transcriber, so its card has no reason to show.
    EXPECT_EQ(app.services().live().phase(), transcription::LiveTranscriber::Phase::off);
    EXPECT_FALSE(shown("liveCard")) << "no live transcript card while the live phase is off";
    // Ends the microphone recording first, so that the second title comes from a new recording
    // with another source.
    rec.discard();
    rec.setRecording(CaptureSource::system(), capture::Date{});
    EXPECT_EQ(child<QLabel>("recordingTitle")->text().toStdString(), L::raw("mac_record_system"));
}

TEST_F(PanelTest, ErrorLineShowsUntilARecordingRuns) {
    auto& rec = app.recording();
    EXPECT_FALSE(shown("errorLine"));
    // Makes the double refuse its next start with this text. The attempt is still entered in
    // starts, which is why one start is expected below although nothing records.
    rec.failNextStart = "No microphone is available.";
    QTest::mouseClick(child<QPushButton>("recordMic"), Qt::LeftButton);
    ASSERT_EQ(rec.starts.size(), 1u);
    EXPECT_EQ(rec.starts[0], CaptureSource::mic());
    EXPECT_TRUE(shown("errorLine"));
    // Only part of the line is compared, so the panel may put words around the reason.
    EXPECT_TRUE(child<QLabel>("errorLine")->text().contains("No microphone is available."));
    // Puts the double straight into recording without a start request. The error line must go
    // because a recording runs, not because a button was clicked again.
    rec.setRecording(CaptureSource::mic(), capture::Date{});
    EXPECT_FALSE(shown("errorLine"));
}

// One panel goes through all the commands in turn, so the double's counts carry over from step to
// step and each expected number includes the earlier ones.
TEST_F(PanelTest, ClicksReachTheirCommands) {
    auto& rec = app.recording();
    QTest::mouseClick(child<QPushButton>("recordSystem"), Qt::LeftButton);
    ASSERT_EQ(rec.starts.size(), 1u);
    EXPECT_EQ(rec.starts[0], CaptureSource::system());

    // This relies on the click before it: the start succeeded, so the recording card with its
    // discard button is showing.
    QTest::mouseClick(child<QPushButton>("discard"), Qt::LeftButton);
    EXPECT_EQ(rec.discards, 1);
    EXPECT_FALSE(rec.isRecording());

    // While saving the rows take no clicks.
    rec.setRecording(CaptureSource::mic(), capture::Date{});
    rec.stop({});
    QTest::mouseClick(child<QPushButton>("recordMic"), Qt::LeftButton);
    // Still the one start from the system button: the click on the disabled row was not passed on.
    EXPECT_EQ(rec.starts.size(), 1u);
    // A save that ends without a note returns the double to idle, so that the next recording
    // begins from a clean state.
    rec.finishSave(std::nullopt);

    // Return stops and saves, and the new note opens.
    MacApp::openWindow() = nullptr;
    rec.setRecording(CaptureSource::mic(), capture::Date{});
    panel->show();
    QTest::keyClick(panel.get(), Qt::Key_Return);
    // Two stops: the direct call in the saving step and this one from the Return key.
    EXPECT_EQ(rec.stops, 2);
    rec.finishSave(321);
    // Return only asks for the stop. The note is selected when the save finishes and its id is
    // known, here 321.
    EXPECT_EQ(app.services().router().selected(), 321);

    QTest::mouseClick(child<QPushButton>("importAudio"), Qt::LeftButton);
    QTest::mouseClick(child<QToolButton>("settings"), Qt::LeftButton);
    QTest::mouseClick(child<QToolButton>("quit"), Qt::LeftButton);
    // Each callback adds one to its own counter, and all three started at 0.
    EXPECT_EQ(imports + settings + quits, 3);

    // The watch switch turns detection off and shows it at once.
    auto* watch = child<QToolButton>("watchSwitch");
    // Only the end of the text is compared, as the switch may show something ahead of the words.
    EXPECT_TRUE(watch->text().endsWith(QString::fromStdString(L::raw("mac_watching"))));
    QTest::mouseClick(watch, Qt::LeftButton);
    // The click has to reach the stored preference, the running detector and the switch's own
    // text. All three are read straight after it, with no wait in between.
    EXPECT_FALSE(app.services().macPrefs().detectMeetings());
    EXPECT_FALSE(app.services().detector().isWatching());
    EXPECT_TRUE(watch->text().endsWith(QString::fromStdString(L::raw("mac_not_watching"))));
}

TEST_F(PanelTest, RecentNotesPinnedFirstThenTheNewest) {
    EXPECT_TRUE(shown("noNotes"));
    EXPECT_FALSE(shown("recent"));
    // The pinned note has the earliest time, so its place at the top can come only from the pin.
    // The six others are dated 1060 to 1360 in steps of 60.
    const int64_t pinned = app.addNote("oldest, pinned", 1'000, true);
    for (int i = 1; i <= 6; ++i) app.addNote("note " + std::to_string(i), 1'000 + i * 60);
    auto* list = child<QListWidget>("recent");
    EXPECT_FALSE(shown("noNotes"));
    // Seven notes exist and the list holds five: the pinned one and the four newest, so notes 2
    // and 1 drop out.
    ASSERT_EQ(list->count(), 5);
    const char* expected[] = {"oldest, pinned", "note 6", "note 5", "note 4", "note 3"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(list->item(i)->text().toStdString(), expected[i]);

    // A click selects the note; a trashed note leaves the list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_EQ(app.services().router().selected(), pinned);
    app.services().library().trash({pinned});
    // With the pinned note gone the newest of the rest moves up to the first row.
    EXPECT_EQ(list->item(0)->text().toStdString(), "note 6");
}

TEST_F(PanelTest, RecentRowsFollowEachNoteChangeWhileOpen) {
    const int64_t older = app.addNote("older", 1'000);
    const int64_t lecture = app.addNote("lecture", 2'000);
    auto* list = child<QListWidget>("recent");
    auto& library = app.services().library();
    // A row keeps its title as the item's text and its second line under the first role after
    // Qt::UserRole, so both can be compared without painting.
    auto statusLine = [&](int row) { return list->item(row)->data(Qt::UserRole + 1).toString().toStdString(); };
    // Progress, a rename and a pin each arrive as a change of one note.
    library.update(lecture, [](library::Note& n) {
        n.status = library::TranscriptStatus::running;
        n.progress = 0.42;
    });
    // The expected text is made from the note as the library holds it now, so a row left at an
    // earlier progress would differ.
    EXPECT_EQ(statusLine(0), MenuBarPanel::status(*library.lookup(lecture)));
    library.update(lecture, [](library::Note& n) { n.progress = 0.87; });
    EXPECT_EQ(statusLine(0), MenuBarPanel::status(*library.lookup(lecture)));
    // Looks for the number itself, since the comparison above would also pass if the status text
    // left out the progress.
    EXPECT_NE(statusLine(0).find("87"), std::string::npos);
    library.update(lecture, [](library::Note& n) { n.title = "lecture, renamed"; });
    EXPECT_EQ(list->item(0)->text().toStdString(), "lecture, renamed");
    library.update(older, [](library::Note& n) { n.pinned = true; });
    // The older note was in the second row by date. Pinning it must reorder the list, not just
    // redraw the row.
    EXPECT_EQ(list->item(0)->text().toStdString(), "older");
}

TEST_F(PanelTest, TheCallCardsButtonRecordsTheDetectedCall) {
    auto& rec = app.recording();
    app.confirmCall("us.zoom.xos");
    ASSERT_TRUE(shown("meetingCard"));
    QTest::mouseClick(child<QPushButton>("recordMeeting"), Qt::LeftButton);
    ASSERT_EQ(rec.starts.size(), 1u);
    // The call has not ended, so the detector still holds it and can be asked for the expected
    // source after the click.
    EXPECT_EQ(rec.starts[0], CaptureSource::meetingOf(*app.services().detector().meeting()));
    EXPECT_EQ(rec.starts[0].kind(), CaptureSource::Kind::meeting);
    EXPECT_EQ(rec.starts[0].meeting()->family, app.services().detector().meeting()->family);
    // The double begins recording as soon as it is asked, so the exchange of cards is visible
    // right after the click.
    EXPECT_FALSE(shown("meetingCard")) << "the recording card takes its place";
    EXPECT_TRUE(shown("recordingCard"));
}

// Opened beside an icon at the screen's right edge, the panel stays inside the
// screen when the recording card appears while it is open, and when it opens
// on that card the first time.
TEST_F(PanelTest, StaysInsideTheScreenWhenItsRecordingCardAppears) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last pixel inside, so a 24 pixel icon that ends there starts 23 to its
    // left. On a screen 1280 wide that is 1256 to 1279.
    const QRect icon(screen.right() - 23, screen.top(), 24, 24);
    auto inside = [&](const MenuBarPanel& p) {
        // Lets pending layout and resize events run first; otherwise the geometry could be that
        // from before the card appeared.
        QCoreApplication::processEvents();
        return screen.contains(p.frameGeometry()) ? ::testing::AssertionSuccess()
                                                  : ::testing::AssertionFailure()
                                                        << "the panel spans x " << p.frameGeometry().left() << " ... "
                                                        << p.frameGeometry().right() << " on a screen to "
                                                        << screen.right();
    };
    // SetUp showed the panel without an icon, so it is hidden first and then opened at the place
    // under test.
    panel->hide();
    panel->popUpBeside(icon);
    EXPECT_TRUE(inside(*panel)) << "idle";
    const int idleWidth = panel->width();
    app.recording().setRecording(CaptureSource::mic(), capture::Date{});
    EXPECT_TRUE(inside(*panel)) << "the recording card appeared";
    // Guards the test's own premise: if the card did not widen the panel, staying inside the
    // screen would prove nothing about growth.
    EXPECT_GT(panel->width(), idleWidth) << "the card widens the panel (else this case shows nothing)";

    auto& s = app.services();
    // A second panel whose very first layout already includes the recording card. It gets no
    // command callbacks, as no button is pressed on it.
    MenuBarPanel fresh({app.recording(), s.detector(), s.macPrefs(), s.library(), s.live(), s.router()});
    fresh.popUpBeside(icon);
    EXPECT_TRUE(inside(fresh)) << "first shown while recording";
}

TEST(PanelStatus, SecondLineByTranscriptStatus) {
    test::widgetApp();
    library::Note n;
    // The date matters only for a finished note with no preview, which falls back to it.
    n.createdAt = library::Date{std::chrono::seconds(1'700'000'000)};
    auto with = [&](library::TranscriptStatus s, double progress, std::optional<std::string> error, std::string preview) {
        library::Note copy = n;
        copy.status = s;
        copy.progress = progress;
        copy.error = std::move(error);
        copy.preview = std::move(preview);
        return MenuBarPanel::status(copy);
    };
    using S = library::TranscriptStatus;
    // The preview "x" is passed in the unfinished and failed cases too, to show that it stays out
    // of the line until the transcript is done.
    EXPECT_EQ(with(S::queued, 0, {}, "x"), L::raw("mac_queued"));
    EXPECT_EQ(with(S::running, 0.5, {}, "x"), L::format("transcribing", {int64_t{50}}));
    // The percentage is cut, not rounded: 0.999 gives 99, so a transcription still running does
    // not read 100 here.
    EXPECT_EQ(with(S::running, 0.999, {}, "x"), L::format("transcribing", {int64_t{99}}));
    // A failure without a reason of its own gets the general error text in the same sentence.
    EXPECT_EQ(with(S::failed, 0, {}, "x"), L::format("transcribe_failed", {L::raw("unknown_error")}));
    EXPECT_EQ(with(S::failed, 0, "disk full", "x"), L::format("transcribe_failed", {std::string("disk full")}));
    EXPECT_EQ(with(S::done, 0, {}, "hello there"), "hello there");
    EXPECT_EQ(with(S::done, 0, {}, ""), library::Fmt::dateMedium(n.createdAt));
}

TEST(PanelPlacement, BesideTheIconAndInsideTheScreen) {
    // Across, the panel is centred on the icon and then kept on the screen. An icon at 600 has its
    // centre at 611, and 611 - 160 gives 451. At 1256 the centre gives 1107, which is cut to 1280
    // - 320 = 960. At 0 it gives -149, which becomes 0.
    const QRect screen(0, 0, 1280, 800);
    const QSize size(320, 400);
    // Down, the panel opens on the side of the icon where the screen is. Below a top bar icon it
    // starts at 27, just past the icon's last row 23. Above the bottom bar icon at 776 it starts
    // at 372, so its 400 rows end at 771.
    struct Case {
        const char* name;
        QRect icon;
        QPoint at;
    } cases[] = {
        {"top bar, middle", QRect(600, 0, 24, 24), QPoint(451, 27)},
        {"top bar, right edge", QRect(1256, 0, 24, 24), QPoint(960, 27)},
        {"bottom bar, left edge", QRect(0, 776, 24, 24), QPoint(0, 372)},
        {"no icon geometry", QRect(), QPoint(960, 0)},
    };
    // An empty icon rectangle, from a tray that does not tell where its icon is, puts the panel in
    // the top right corner of the screen.
    for (const auto& c : cases) EXPECT_EQ(MenuBarPanel::placement(c.icon, size, screen), c.at) << c.name;
}

}  // namespace
}  // namespace quorilo::app
