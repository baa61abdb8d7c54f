#pragma once
// The tray icon: the recording state at a glance (a running recording with its
// elapsed time, a recording being saved, a detected call, idle) in its icon and
// tooltip, from launch to quit. A click opens the panel. The elapsed time is
// refreshed once a second, only while a recording runs.
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>

#include "capture/meeting.h"

namespace quorilo::capture {
class MeetingDetector;
}

namespace quorilo::app {

class RecordingControl;

class MenuBarLabel : public QObject {
    Q_OBJECT
public:
    enum class State { recording, saving, call, idle };
    using Now = std::function<capture::Date()>;

    MenuBarLabel(RecordingControl& recording, capture::MeetingDetector& detector, Now now = {},
                 QObject* parent = nullptr);
    ~MenuBarLabel() override;

    // "m:ss", or "h:mm:ss" from one hour on; negative counts as 0; no locale.
    static std::string elapsed(double seconds);

    State state() const;
    // The tooltip: the product name and, by state, the elapsed time, "saving"
    // or the detected call's application.
    QString toolTip() const;
    QIcon icon() const;
    bool clockRunning() const { return clock_.isActive(); }

    QSystemTrayIcon& tray() { return tray_; }

signals:
    // The icon was clicked (the panel opens or closes beside it).
    void clicked();
    void changed();

private:
    void refresh();
    bool eventFilter(QObject* watched, QEvent* event) override;

    RecordingControl& rec_;
    capture::MeetingDetector& detector_;
    Now now_;
    QSystemTrayIcon tray_;
    QTimer clock_;
    State shown_ = State::idle;
};

// The icons of the four states, drawn at any size.
QIcon trayIcon(MenuBarLabel::State state);

}  // namespace quorilo::app
