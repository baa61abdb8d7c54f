// The delegate's rules over the real meeting detector, capture settings and
// notification centre (a fake server on a private bus), with a recording the
// test completes by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app_delegate.h"
#include "app/mac_app.h"
#include "app/router.h"
#include "app_fixture.h"
#include "capture/mac_prefs.h"
#include "capture/meeting_detector.h"
#include "capture/notifier.h"
#include "library/localization.h"
#include "support/qt_event_loop.h"
#include "library/paths.h"

namespace quorilo::app {
namespace {

using capture::CaptureSource;
using quorilo::test::spin;
using quorilo::test::waitUntil;
using namespace std::chrono_literals;

// Each test gets a delegate that has finished launching over the fixture's services, with a plain
// widget standing in for the main window. Tests either drive the delegate through the detector and
// the bus, or call its methods directly where only the rule matters.
class DelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp with delegate still null. TearDown runs all the same, and
        // resetting empty pointers does nothing.
        if (!app.hasBus()) GTEST_SKIP() << "no dbus-daemon to start a private session bus";
        delegate = std::make_unique<AppDelegate>(app.services(), [this] { ++quits; });
        delegate->applicationDidFinishLaunching();
        // Set after the launch, so window is filled only by a later request. The widget is created
        // hidden; the tests that find it visible rely on the code that asked for it to show it.
        MacApp::openWindow() = [this] {
            window = std::make_unique<QWidget>();
            window->setObjectName(MacApp::kMainWindowId);
        };
    }
    void TearDown() override {
        // The hook captures this fixture, so it is cleared before the fixture goes; a later call
        // would otherwise use a dead object.
        MacApp::openWindow() = nullptr;
        window.reset();
        delegate.reset();
    }
    capture::MacPrefs& prefs() { return app.services().macPrefs(); }
    test::FakeRecording& rec() { return app.recording(); }
    // Every notice the server got so far, after giving the bus time to deliver.
    std::vector<quorilo::test::FakeNotificationServer::Notice> noticesAfterSettling() {
        // That no notice comes cannot be waited for as a condition, so a fixed time has to pass
        // before the list is read.
        spin(300ms);
        return app.server()->notices();
    }

    // Declared first and so destroyed last: the delegate holds on to these services.
    test::AppFixture app;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QWidget> window;
    // Calls of the quit callback, which only counts, so the test program itself goes on.
    int quits = 0;
};

TEST_F(DelegateTest, LaunchStartsTheDetectorOnlyWhenDetectionIsOn) {
    EXPECT_TRUE(app.services().detector().isWatching());  // detection is on by default
    // The first delegate goes before the setting changes, so the second launch alone meets
    // detection switched off.
    delegate.reset();
    prefs().setDetectMeetings(false);
    AppDelegate again(app.services(), [] {});
    again.applicationDidFinishLaunching();
    EXPECT_FALSE(app.services().detector().isWatching());
}

TEST_F(DelegateTest, ACallWhileRecordingIsNeitherAnnouncedNorRecordedAgain) {
    rec().setRecording(CaptureSource::mic(), capture::Date{});
    app.confirmCall("us.zoom.xos");
    // Without this the two empty results below would prove nothing, since a call that was never
    // detected starts and announces nothing either.
    ASSERT_TRUE(app.services().detector().meeting());
    EXPECT_TRUE(rec().starts.empty());
    EXPECT_TRUE(noticesAfterSettling().empty());
}

TEST_F(DelegateTest, ACallWithoutAutoRecordIsAnnouncedWithTheRecordAction) {
    prefs().setAutoRecord(false);
    app.confirmCall("us.zoom.xos");
    // The notice arrives over the bus, so it has to be waited for. A fatal assertion, because the
    // next line reads the first element.
    ASSERT_TRUE(waitUntil([&] { return app.server()->notifyCalls() == 1; }));
    EXPECT_TRUE(app.server()->notices()[0].actions.contains(capture::Notifier::kRecordAction));
    EXPECT_TRUE(rec().starts.empty());
}

TEST_F(DelegateTest, AutoRecordAnnouncesOnlyARecordingThatStarted) {
    prefs().setAutoRecord(true);
    // The fake still lists the attempt in starts, which tells a start that failed from one that
    // was never tried.
    rec().failNextStart = "The call's audio could not be tapped.";
    app.confirmCall("us.zoom.xos");
    ASSERT_EQ(rec().starts.size(), 1u);
    EXPECT_EQ(rec().starts[0].kind(), CaptureSource::Kind::meeting);
    EXPECT_FALSE(rec().isRecording());
    EXPECT_TRUE(noticesAfterSettling().empty());

    // Ends the first call, so that the next confirmation counts as a new one and tries a start
    // again.
    app.endCall();
    rec().holdStart = true;  // the notice waits for the start to complete
    app.confirmCall("us.zoom.xos");
    EXPECT_TRUE(noticesAfterSettling().empty());
    rec().releaseStart();
    ASSERT_TRUE(rec().isRecording());
    ASSERT_TRUE(waitUntil([&] { return app.server()->notifyCalls() == 1; }));
    EXPECT_EQ(app.server()->notices()[0].summary.toStdString(),  // the recording-started notice
              library::L::format("mac_recording_call", {std::string("Zoom")}));
    // The recording already runs, so its notice must not offer to start one.
    EXPECT_FALSE(app.server()->notices()[0].actions.contains(capture::Notifier::kRecordAction));
}

TEST_F(DelegateTest, AutoStopEndsOnlyARecordingOfTheSameFamily) {
    // The second field is the family, which decides whether a recording belongs to the call that
    // ended; the first is the name shown to the user.
    const capture::Meeting zoom{"Zoom", "us.zoom", capture::Date{}};
    const capture::Meeting teams{"Microsoft Teams", "com.microsoft.teams", capture::Date{}};
    struct Case {
        const char* name;
        // What is being recorded when the Zoom call ends; nullopt for nothing.
        std::optional<CaptureSource> running;
        bool autoStop;
        bool stopped;
    } cases[] = {
        {"microphone", CaptureSource::mic(), true, false},
        {"system audio", CaptureSource::system(), true, false},
        {"another family", CaptureSource::meetingOf(teams), true, false},
        {"same family", CaptureSource::meetingOf(zoom), true, true},
        {"same family, auto-stop off", CaptureSource::meetingOf(zoom), false, false},
        {"nothing running", std::nullopt, true, false},
    };
    prefs().setAutoRecord(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prefs().setAutoStop(c.autoStop);
        // If the case before left a save open, it is finished without a note, so that this case
        // starts from a settled state.
        if (rec().isSaving()) rec().finishSave(std::nullopt);
        if (c.running) rec().setRecording(*c.running, capture::Date{});
        else rec().discard();
        // The counter runs on over the cases, so each one compares the difference: 1 for the same
        // family with auto-stop on, 0 for the others.
        const int stopsBefore = rec().stops;
        delegate->onMeetingEnd(zoom);
        EXPECT_EQ(rec().stops - stopsBefore, c.stopped ? 1 : 0);
        rec().discard();
    }
    // An automatic stop neither selects the note nor opens the window.
    prefs().setAutoStop(true);
    rec().setRecording(CaptureSource::meetingOf(zoom), capture::Date{});
    delegate->onMeetingEnd(zoom);
    // The save ends with a real note id, since without one there would be nothing to select and
    // the check below would pass for the wrong reason.
    rec().finishSave(77);
    EXPECT_EQ(app.services().router().selected(), std::nullopt);
    EXPECT_EQ(MacApp::mainWindow(), nullptr);
}

TEST_F(DelegateTest, TheEndOfACallClosesItsNoticeEvenWhenTheRecordingGoesOn) {
    prefs().setAutoRecord(false);
    app.confirmCall("us.zoom.xos");
    ASSERT_TRUE(waitUntil([&] { return app.server()->openCount() == 1; }));
    // A microphone recording has no family, so the end of the call must leave it running while the
    // call's own notice still closes.
    rec().setRecording(CaptureSource::mic(), capture::Date{});
    app.endCall();
    EXPECT_TRUE(waitUntil([&] { return app.server()->openCount() == 0; }));
    EXPECT_TRUE(rec().isRecording());
}

// Each row hands the delegate one answer and checks its two possible effects, opening a note or
// recording the call. A valid note id wins over a family, and a value of the wrong type counts as
// absent.
TEST_F(DelegateTest, AnswersToNotices) {
    const capture::Meeting zoomNow{"Zoom", "us.zoom", capture::Date{}};
    struct Case {
        const char* name;
        QVariantMap userInfo;
        QString action;
        // Whether the Zoom call is up when the answer arrives; an answer that comes after the call
        // must not start a recording.
        bool callGoingOn;
        // The note the answer must select, nullopt for none. The first row's 5,000,000,000 does
        // not fit in 32 bits; cut to that width it would become 705,032,704 and the comparison
        // would fail.
        std::optional<int64_t> selected;
        bool recordsCall;
    } cases[] = {
        {"tap on a saved note", {{"note", QVariant::fromValue<qint64>(5'000'000'000)}}, "default", false, 5'000'000'000, false},
        {"saved note, call or not", {{"note", QVariant::fromValue<qint64>(9)}, {"family", "us.zoom"}}, "record", true, 9, false},
        {"note of the wrong type", {{"note", QStringLiteral("9")}}, "default", true, std::nullopt, false},
        {"record action during the call", {{"family", "us.zoom"}}, "record", true, std::nullopt, true},
        {"tap during the call", {{"family", "us.zoom"}}, "default", true, std::nullopt, true},
        {"record after the call ended", {{"family", "us.zoom"}}, "record", false, std::nullopt, false},
        {"unknown action", {{"family", "us.zoom"}}, "later", true, std::nullopt, false},
        {"family of the wrong type", {{"family", 3}}, "record", true, std::nullopt, false},
        {"recording-started notice", {{"app", "Zoom"}}, "default", true, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.services().router().setSelected(std::nullopt);
        // Emptied for each row, so that a window found afterwards was opened by this row's answer.
        window.reset();
        rec().discard();
        rec().starts.clear();
        // The call carries over between rows, so it is changed only where a row differs: the
        // second row confirms it, the sixth ends it and the seventh confirms it again.
        if (c.callGoingOn && !app.services().detector().meeting()) app.confirmCall("us.zoom.xos");
        if (!c.callGoingOn && app.services().detector().meeting()) app.endCall();
        // Handed over directly, so the effects can be checked at once without waiting for the bus.
        delegate->didReceive(capture::NotificationResponse{QStringLiteral("id"), c.action, c.userInfo});
        EXPECT_EQ(app.services().router().selected(), c.selected);
        EXPECT_EQ(window != nullptr, c.selected.has_value()) << "the main window is opened for a note";
        ASSERT_EQ(rec().starts.size(), c.recordsCall ? 1u : 0u);
        if (c.recordsCall) {
            EXPECT_EQ(rec().starts[0].meeting()->family, "us.zoom");
        }
    }
}

TEST_F(DelegateTest, APressedRecordActionReachesTheDelegateOverTheBus) {
    prefs().setAutoRecord(false);
    app.confirmCall("us.zoom.xos");
    ASSERT_TRUE(waitUntil([&] { return app.server()->notifyCalls() == 1; }));
    // Pressed on the server's side, so the answer travels back over the bus and the start has to
    // be waited for.
    app.server()->invoke(app.server()->notices()[0].id, capture::Notifier::kRecordAction);
    ASSERT_TRUE(waitUntil([&] { return rec().isRecording(); }));
    EXPECT_EQ(rec().source()->meeting()->app, "Zoom");
}

TEST_F(DelegateTest, QuitWaitsForTheRecordingToBeSaved) {
    delegate->requestQuit();
    EXPECT_EQ(quits, 1) << "idle: at once";

    // A new delegate, because the first has already carried out its quit. Both count into quits,
    // so the total goes on from 1.
    AppDelegate recording(app.services(), [this] { ++quits; });
    rec().setRecording(CaptureSource::mic(), capture::Date{});
    recording.requestQuit();
    recording.requestQuit();  // a second request (a signal after the menu) adds nothing
    EXPECT_EQ(rec().stops, 1);
    EXPECT_TRUE(rec().isSaving());
    EXPECT_EQ(quits, 1);
    rec().finishSave(1234);
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(app.services().router().selected(), std::nullopt) << "a stop at quit selects nothing";
    // After a finished save nothing is running, so the last moment has nothing to drop and
    // discards stays at 0.
    recording.applicationWillTerminate();
    EXPECT_EQ(rec().discards, 0);

    // A save already under way (a stop from the panel) also holds the quit back.
    AppDelegate saving(app.services(), [this] { ++quits; });
    rec().setRecording(CaptureSource::mic(), capture::Date{});
    // True asks for the note to be opened after the stop. The quit request that follows must not
    // take that wish back.
    MacApp::stopRecording(true);
    saving.requestQuit();
    EXPECT_EQ(quits, 2);
    // The note opens as soon as it is in the library, before its transcript is there.
    rec().noteSaved(55);
    EXPECT_EQ(app.services().router().selected(), 55) << "the panel's stop still opens its note";
    EXPECT_EQ(quits, 2);
    // Only the end of the whole save releases the quit: quits stayed at 2 when the note was stored
    // and becomes 3 here.
    rec().finishSave(55);
    EXPECT_EQ(quits, 3);
}

TEST_F(DelegateTest, TheLastMomentDropsARecordingStillRunning) {
    rec().setRecording(CaptureSource::system(), capture::Date{});
    // Called without a quit request before it, so no save was started and the recording is
    // discarded.
    delegate->applicationWillTerminate();
    EXPECT_EQ(rec().discards, 1);
    EXPECT_FALSE(rec().isRecording());
}

TEST_F(DelegateTest, ReopenBringsTheMainWindowBackOnlyWhenNoneIsVisible) {
    // The argument says whether a window is visible; with true the delegate leaves things as they
    // are, so the hook is not called.
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(true));
    EXPECT_EQ(window, nullptr);
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());
}

TEST_F(DelegateTest, DockRuleFollowsTheMainWindowAndTheSetting) {
    MacApp::showMainWindow();
    ASSERT_NE(window, nullptr);
    prefs().setShowInDock(false);
    EXPECT_TRUE(MacApp::regularPolicy()) << "a visible main window keeps the icon";
    // Closing only hides the widget, which the fixture still owns, so the pointer stays valid for
    // the steps below.
    window->close();
    ASSERT_TRUE(waitUntil([] { return !MacApp::regularPolicy(); }, 2000ms)) << "applied a turn after the close";
    prefs().setShowInDock(true);
    EXPECT_TRUE(MacApp::regularPolicy());
    // A hidden main window does not count, but it is the one brought back.
    prefs().setShowInDock(false);
    // Kept for comparison: a second window made by the hook would replace the one in window and
    // give another address.
    QWidget* hidden = window.get();
    MacApp::showMainWindow();
    EXPECT_EQ(window.get(), hidden);
    EXPECT_TRUE(hidden->isVisible());
}

// The program's own capture controller behind the delegate, on the test daemon:
// the start that clears an earlier failure must not pass for a finished start.
TEST(DelegateOverTheCaptureController, AnAutoRecordedCallIsAnnouncedOnceAfterAFailedStart) {
    const char* server = std::getenv("QUORILO_TEST_PULSE_SERVER");
    if (!server || !*server) GTEST_SKIP() << "no test sound server";
    // True puts the program's own capture controller in place of the fake recording, so starts and
    // failures come about as they do in the program.
    test::AppFixture app(true);
    if (!app.hasBus()) GTEST_SKIP() << "no dbus-daemon to start a private session bus";
    AppDelegate delegate(app.services(), [] {});
    delegate.applicationDidFinishLaunching();
    app.services().macPrefs().setAutoRecord(true);
    app.services().macPrefs().setIncludeMic(false);
    RecordingControl& rec = app.services().recording();

    // A file where the capture folders belong makes the first call's start fail.
    const auto captures = app.services().paths().root() / "captures";
    // A regular file under that name keeps a folder from being created there.
    std::ofstream(captures) << "in the way";
    app.confirmCall("us.zoom.xos");
    // The error is the sign that the start was tried and has failed; only then does the missing
    // notice mean anything.
    ASSERT_TRUE(waitUntil([&] { return rec.lastError().has_value(); }));
    EXPECT_FALSE(rec.isRecording());
    spin(300ms);
    EXPECT_EQ(app.server()->notifyCalls(), 0);
    app.endCall();
    // With the file gone and the call ended, the next call can make its folder and start.
    std::filesystem::remove(captures);

    app.confirmCall("us.zoom.xos");
    ASSERT_TRUE(waitUntil([&] { return rec.isRecording(); }));
    EXPECT_FALSE(rec.lastError());
    // At least one is awaited first, then a second gets 300 ms to turn up before the count must be
    // exactly one.
    ASSERT_TRUE(waitUntil([&] { return app.server()->notifyCalls() >= 1; })) << "no recording-started notice";
    spin(300ms);
    ASSERT_EQ(app.server()->notifyCalls(), 1);
    EXPECT_EQ(app.server()->notices()[0].summary.toStdString(),
              library::L::format("mac_recording_call", {std::string("Zoom")}));
    // Leaves nothing recording when the delegate and the services are destroyed.
    rec.discard();
}

}  // namespace
}  // namespace quorilo::app
