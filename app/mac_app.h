#pragma once
// Application-wide commands and constants that controls and services call:
// start and stop a recording without waiting for it, bring the main window
// forward, the brand colours, and the taskbar-icon rule.
#include <QColor>

#include <functional>

#include "capture/capture_source.h"

class QWidget;

namespace quorilo::app {

struct MacApp {
    // The main window's object name, by which it is found everywhere.
    static constexpr const char* kMainWindowId = "main";

    static QColor amber();      // #F59E0B
    static QColor recordRed();  // #EA580C
    // The brand tint as a window's accent: selections and the controls that
    // take the palette's highlight are amber, their text dark enough to read on it.
    static void applyTint(QWidget* window);
    // The interface language as Qt's default locale, so that numbers Qt
    // formats (the playback rates, spin boxes) follow it.
    static void applyLocale();

    // Starts a recording of `source` over the installed services; returns at once.
    static void record(const capture::CaptureSource& source);
    // Stops and saves; with `open`, the new note is selected and the main window
    // brought forward as soon as the note is in the library. Returns at once.
    static void stopRecording(bool open);
    // Raises the main window, creating it through openWindow when there is none.
    static void showMainWindow();

    // Whether the program would show a taskbar (Dock) icon: a visible main
    // window or the show-in-Dock setting. Linux keeps its icon in the tray
    // whatever the rule says, so applying it changes nothing visible.
    static bool wantsRegularPolicy();
    static void applyDockPolicy();
    // The last policy the rule chose (true: regular), for diagnostics and tests.
    static bool regularPolicy();

    // The first top-level window whose object name is "main", visible or not.
    static QWidget* mainWindow();

    // Creates the main window; set by the entry when the tray is ready.
    static std::function<void()>& openWindow();
};

}  // namespace quorilo::app
