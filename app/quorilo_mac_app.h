#pragma once
// The program's windows and commands over the built services: the tray icon
// with its panel, the main window (object name "main", 760x480 at least,
// 1000x680 at first), the settings window, the keyboard commands (AppCommands), and
// a change of the interface language building the windows anew. The program
// starts with its main window open, or in the tray alone when started at login.
// Without a tray host the main window stands in: it is shown and closing it quits. Whether
// there is a tray host is asked again every second, as a desktop's panel may
// start after the program (an autostart entry) or go away.
#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>


namespace quorilo::app {

class AppCommands;
class AppDelegate;
class MenuBarLabel;
class MenuBarPanel;
class Services;
class ShellRecordingControls;

class QuoriloMacApp : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 760, kMinHeight = 480;
    static constexpr int kDefaultWidth = 1000, kDefaultHeight = 680;

    static constexpr int kTrayPollMs = 1000;

    // `trayAvailable`: whether a tray host is there now (QSystemTrayIcon::isSystemTrayAvailable).
    QuoriloMacApp(Services& services, AppDelegate& delegate, std::function<bool()> trayAvailable,
                  QObject* parent = nullptr);
    ~QuoriloMacApp() override;

    enum class Launch { window, trayOnly };
    // Shows the tray icon and the main window; with `trayOnly` (a start at
    // login) the icon alone, unless there is no tray to hold it.
    void start(Launch launch = Launch::window);
    // Whether the program lives in the tray now (else the main window stands in).
    bool inTray() const { return tray_; }

    MenuBarLabel& label() { return *label_; }
    MenuBarPanel& panel() { return *panel_; }
    QWidget* mainWindow() const { return main_; }
    QWidget* settingsWindow() const { return settings_; }
    void openSettings();
    // Opens or closes the panel beside the tray icon.
    void togglePanel();

private:
    void makePanel();
    void createMainWindow();
    void rebuildWindows();
    void rebuildMainWindow();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void followTray();

    Services& s_;
    AppDelegate& delegate_;
    std::function<bool()> trayAvailable_;
    bool tray_;
    QTimer* trayPoll_;
    std::unique_ptr<MenuBarLabel> label_;
    std::unique_ptr<MenuBarPanel> panel_;
    std::unique_ptr<ShellRecordingControls> recordingControls_;
    AppCommands* commands_ = nullptr;
    QPointer<QWidget> main_;
    bool mainMapDue_ = false;      // a write of the main window's control map is scheduled
    bool settingsMapDue_ = false;  // the same for the settings window's
    QObject* mainObject_ = nullptr;  // compared only: events come while it is being destroyed
    QPointer<QWidget> settings_;
    qint64 panelHiddenAt_ = 0;
};

}  // namespace quorilo::app
