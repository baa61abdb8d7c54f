#pragma once
// The application's lifecycle: the launch sequence that wires the services
// together, the detected-meeting handlers, the answers to notices, and the quit
// rule (a quit while recording waits until the note is saved). Main thread.
#include <QObject>

#include <functional>

#include "capture/meeting.h"
#include "capture/notification_center.h"

namespace quorilo::app {

class Services;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    enum class TerminateReply { now, later };

    // `quit` ends the event loop (QCoreApplication::quit in the program).
    AppDelegate(Services& services, std::function<void()> quit, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence, in its order.
    void applicationDidFinishLaunching();
    // The program lives on in the tray when its last window closes.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // Brings the main window forward when none is visible.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // The quit rule: at once when idle; later, once the running recording is saved.
    TerminateReply applicationShouldTerminate();
    // The last moment: a recording still running is dropped.
    void applicationWillTerminate();

    // Every way of quitting comes here: the menu, a signal, the session's end.
    // Quits at once or after the save; a second request while waiting adds nothing.
    void requestQuit();
    bool quitPending() const { return quitPending_; }

    void onMeetingStart(const capture::Meeting& meeting);
    void onMeetingEnd(const capture::Meeting& meeting);
    void didReceive(const capture::NotificationResponse& response);

signals:
    // The first quit request: the program is on its way out, after saving the
    // running recording when `savingRecording`.
    void quitBegun(bool savingRecording);

private:
    void scheduleDockPolicy();
    bool eventFilter(QObject* watched, QEvent* event) override;

    Services& s_;
    std::function<void()> quit_;
    bool quitPending_ = false;
    bool dockPolicyScheduled_ = false;
};

}  // namespace quorilo::app
