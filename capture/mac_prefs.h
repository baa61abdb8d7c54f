#pragma once
// The desktop settings of recording and of the program's presence: meeting
// detection, automatic recording and stopping of detected calls, recording the
// microphone along with other audio, the Dock (taskbar) icon, and the login
// item. Each switch is mirrored to the settings store and written at once on
// every assignment; observers hear only real changes. Main thread only.
#include <QObject>

#include <functional>
#include <string>

#include "capture/login_item.h"

namespace quorilo::library {
class SettingsStore;
}

namespace quorilo::capture {

class MeetingDetector;

class MacPrefs : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kDetectMeetings = "mac_detect_meetings";
    static constexpr const char* kAutoRecord = "mac_auto_record";
    static constexpr const char* kIncludeMic = "mac_include_mic";
    static constexpr const char* kAutoStop = "mac_auto_stop";
    static constexpr const char* kShowInDock = "mac_show_dock";

    MacPrefs(library::SettingsStore& store, MeetingDetector& detector, LoginItem loginItem,
             QObject* parent = nullptr);

    // Over the shared settings store, the shared detector and this user's autostart entry.
    static MacPrefs& shared();

    bool detectMeetings() const { return detectMeetings_; }
    bool autoRecord() const { return autoRecord_; }
    bool includeMic() const { return includeMic_; }
    bool autoStop() const { return autoStop_; }
    bool showInDock() const { return showInDock_; }

    // Starts the detector when now on, stops it (ending a call) when off.
    void setDetectMeetings(bool value);
    void setAutoRecord(bool value);
    void setIncludeMic(bool value);
    void setAutoStop(bool value);
    // Re-applies the dock policy, also when the value does not change.
    void setShowInDock(bool value);

    // Read from the autostart entry every time; nothing is stored here.
    bool launchAtLogin() const;
    // A failure is shown through `toast` with the error's description.
    void setLaunchAtLogin(bool value);

    // Installed by the application: the dock policy and the toast of its main window.
    std::function<void()> applyDockPolicy;
    std::function<void(const std::string&)> toast;

signals:
    void detectMeetingsChanged();
    void autoRecordChanged();
    void includeMicChanged();
    void autoStopChanged();
    void showInDockChanged();

private:
    void write(const char* key, bool& field, bool value, void (MacPrefs::*changed)());

    library::SettingsStore& d_;
    MeetingDetector& detector_;
    LoginItem loginItem_;
    bool detectMeetings_ = true;
    bool autoRecord_ = false;
    bool includeMic_ = true;
    bool autoStop_ = true;
    bool showInDock_ = true;
};

}  // namespace quorilo::capture
