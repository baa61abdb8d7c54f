/*
 * Holds a set of on/off switches in memory and in the settings store, and passes some of them on
 * to what they govern. The setters of stored switches share one write helper, which also emits the
 * change signal. The login switch has no copy here and goes straight to the autostart entry.
 */
#include "capture/mac_prefs.h"

#include "capture/meeting_detector.h"
#include "library/settings_store.h"
#include "library/typed_settings.h"

namespace quorilo::capture {

using library::readSwitch;

MacPrefs::MacPrefs(library::SettingsStore& store, MeetingDetector& detector, LoginItem loginItem, QObject* parent)
    : QObject(parent), d_(store), detector_(detector), loginItem_(std::move(loginItem)) {
    detectMeetings_ = readSwitch(d_, kDetectMeetings, true);
    autoRecord_ = readSwitch(d_, kAutoRecord, false);
    includeMic_ = readSwitch(d_, kIncludeMic, true);
    autoStop_ = readSwitch(d_, kAutoStop, true);
    showInDock_ = readSwitch(d_, kShowInDock, true);
}

MacPrefs& MacPrefs::shared() {
    static auto* prefs =
        new MacPrefs(library::SettingsStore::shared(), MeetingDetector::shared(), LoginItem::forCurrentUser());
    return *prefs;
}

void MacPrefs::write(const char* key, bool& field, bool value, void (MacPrefs::*changed)()) {
    if (library::writeThrough(d_, key, field, value)) emit(this->*changed)();
}

void MacPrefs::setDetectMeetings(bool value) {
    write(kDetectMeetings, detectMeetings_, value, &MacPrefs::detectMeetingsChanged);
    // Outside the change test: the constructor starts nothing, so assigning a stored true again
    // still starts the detector. Repeating it is harmless, as start() returns when already
    // watching.
    if (detectMeetings_) detector_.start();
    else detector_.stop();
}

void MacPrefs::setAutoRecord(bool value) { write(kAutoRecord, autoRecord_, value, &MacPrefs::autoRecordChanged); }

void MacPrefs::setIncludeMic(bool value) { write(kIncludeMic, includeMic_, value, &MacPrefs::includeMicChanged); }

void MacPrefs::setAutoStop(bool value) { write(kAutoStop, autoStop_, value, &MacPrefs::autoStopChanged); }

void MacPrefs::setShowInDock(bool value) {
    write(kShowInDock, showInDock_, value, &MacPrefs::showInDockChanged);
    if (applyDockPolicy) applyDockPolicy();
}

bool MacPrefs::launchAtLogin() const { return loginItem_.isEnabled(); }

void MacPrefs::setLaunchAtLogin(bool value) {
    try {
        loginItem_.setEnabled(value);
    } catch (const LoginItemError& e) {
        // After a failure launchAtLogin() still reports what the entry says, not the value asked
        // for.
        if (toast) toast(e.what());
    }
}

}  // namespace quorilo::capture
