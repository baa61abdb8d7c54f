#include "app/quorilo_mac_app.h"

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include "app/app_commands.h"
#include "app/app_delegate.h"
#include "app/mac_app.h"
#include "app/menu_bar_label.h"
#include "app/menu_bar_panel.h"
#include "app/program_wiring.h"
#include "app/main_window/mac_import.h"
#include "app/main_window/mac_live_transcript.h"
#include "app/main_window/main_window.h"
#include "app/shell_recording_controls.h"
#include "app/recording_control.h"
#include "app/router.h"
#include "app/services.h"
#include "app/settings/settings_window.h"
#include "app/widget_map.h"
#include "capture/meeting_detector.h"
#include "library/library.h"
#include "library/localization.h"
#include "library/prefs.h"
#include "transcription/transcriber.h"

namespace quorilo::app {

QuoriloMacApp::QuoriloMacApp(Services& services, AppDelegate& delegate, std::function<bool()> trayAvailable,
                             QObject* parent)
    : QObject(parent),
      s_(services),
      delegate_(delegate),
      trayAvailable_(std::move(trayAvailable)),
      tray_(trayAvailable_()),
      trayPoll_(new QTimer(this)) {
    label_ = std::make_unique<MenuBarLabel>(s_.recording(), s_.detector());
    recordingControls_ = std::make_unique<ShellRecordingControls>(s_.recording());
    commands_ = new AppCommands([] { MacApp::record(capture::CaptureSource::mic()); },
                                [] { MacApp::record(capture::CaptureSource::system()); }, [this] { openSettings(); },
                                this);
    makePanel();
    connect(label_.get(), &MenuBarLabel::clicked, this, &QuoriloMacApp::togglePanel);
    MacApp::applyLocale();
    // The locale first, at once: the windows rebuilt for the new language read it.
    connect(&s_.prefs(), &library::Prefs::languageChanged, this, [this] {
        MacApp::applyLocale();
        rebuildWindows();
    });
    // Scripted runs look for the toast where the main window draws it, and for
    // controls that appear inside it (a note's detail, its AI tab).
    connect(&s_.router(), &Router::toastTextChanged, this, [this] {
        QTimer::singleShot(0, this, [this] { writeWidgetMap(main_); });
    });
    if (!qEnvironmentVariableIsEmpty("QUORILO_WIDGET_MAP") && qApp) qApp->installEventFilter(this);
    MacApp::openWindow() = [this] { createMainWindow(); };
}

QuoriloMacApp::~QuoriloMacApp() {
    // The windows and the panel send events on their way out, which this
    // object filters: they go while its members are still whole.
    if (qApp) qApp->removeEventFilter(this);
    MacApp::openWindow() = nullptr;
    delete main_.data();
    delete settings_.data();
    panel_.reset();
}

void QuoriloMacApp::makePanel() {
    MenuBarPanel::Deps deps{s_.recording(), s_.detector(), s_.macPrefs(), s_.library(), s_.live(), s_.router()};
    deps.importFiles = [this] {
        MacImport::pick([] { return MacImport::chooseMediaFiles(nullptr); },
                        [this](const MacImport::Files& files) { importFiles(s_, files); });
    };
    deps.liveCard = [this](QWidget* parent) { return new MacLiveTranscript(s_.live(), parent); };
    deps.openSettings = [this] { openSettings(); };
    deps.quit = [this] { delegate_.requestQuit(); };
    panel_ = std::make_unique<MenuBarPanel>(std::move(deps));
    panel_->installEventFilter(this);
    MacApp::applyTint(panel_.get());
    commands_->attach(panel_.get());
}

void QuoriloMacApp::start(Launch launch) {
    if (tray_) label_->tray().show();
    if (!tray_ || launch == Launch::window) MacApp::showMainWindow();
    connect(trayPoll_, &QTimer::timeout, this, &QuoriloMacApp::followTray);
    trayPoll_->start(kTrayPollMs);
}

void QuoriloMacApp::followTray() {
    const bool available = trayAvailable_();
    if (available == tray_) return;
    tray_ = available;
    if (tray_) {
        // The window the user has stays; closing it now leaves the program in the tray.
        label_->tray().show();
        return;
    }
    // The icon is gone with its host: the window stands in again, so the
    // program can still be reached and quit.
    panel_->hide();
    label_->tray().hide();
    MacApp::showMainWindow();
}

void QuoriloMacApp::togglePanel() {
    // A click on the icon while the popup is open closes it first (the popup
    // sees the click outside); that same click must not open it again.
    if (panel_->isVisible() || QDateTime::currentMSecsSinceEpoch() - panelHiddenAt_ < 300) {
        panel_->hide();
        return;
    }
    panel_->popUpBeside(label_->tray().geometry());
}

void QuoriloMacApp::createMainWindow() {
    if (main_) return;
    MainWindowDeps deps = mainWindowDeps(s_, *recordingControls_);
    deps.openSettings = [this] { openSettings(); };
    deps.openModels = [this] {
        openSettings();
        static_cast<SettingsWindow*>(settings_.data())->showTab(SettingsWindow::models);
    };
    auto* window = new MainWindow(std::move(deps));
    window->setObjectName(QString::fromLatin1(MacApp::kMainWindowId));
    window->setWindowTitle(QStringLiteral("Quorilo"));
    window->setMinimumSize(kMinWidth, kMinHeight);
    window->resize(kDefaultWidth, kDefaultHeight);
    window->installEventFilter(this);
    commands_->attach(window);
    MacApp::applyTint(window);
    main_ = window;
    mainObject_ = window;
    connect(window, &QObject::destroyed, this, [this, window] {
        if (mainObject_ == window) mainObject_ = nullptr;
    });
}

void QuoriloMacApp::openSettings() {
    if (!settings_) {
        auto* window = new SettingsWindow(SettingsContext{s_.macPrefs(), s_.detector(), s_.prefs(),
                                                          library::L::shared(), s_.speechModels(), s_.router()});
        commands_->attach(window);
        MacApp::applyTint(window);
        settings_ = window;
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void QuoriloMacApp::rebuildWindows() {
    // The main window's content is made in the interface language when built,
    // so a new language builds it again where it stood; the settings window
    // rebuilds its own panes. A turn later: the change may come from a control
    // that is still delivering its signal.
    QTimer::singleShot(0, this, [this] {
        rebuildMainWindow();
        makePanel();
        label_->tray().setToolTip(label_->toolTip());
    });
}

void QuoriloMacApp::rebuildMainWindow() {
    if (!main_) return;
    const QRect geometry = main_->geometry();
    const bool visible = main_->isVisible();
    delete main_.data();
    createMainWindow();
    main_->setGeometry(geometry);
    if (!visible) return;
    // The language was chosen in the settings window: the user is still working
    // there, so the rebuilt main window goes behind it without the focus (a
    // window manager gives a new window the focus unless told not to).
    const bool settingsOpen = settings_ && settings_->isVisible();
    main_->setAttribute(Qt::WA_ShowWithoutActivating, settingsOpen);
    main_->show();
    main_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (settingsOpen) {
        settings_->raise();
        settings_->activateWindow();
    }
}

bool QuoriloMacApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && main_ && watched != mainObject_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == main_ && !mainMapDue_) {
        mainMapDue_ = true;
        QTimer::singleShot(0, this, [this] {
            mainMapDue_ = false;
            writeWidgetMap(main_);
        });
    }
    // The settings window's map, for the runs that change settings with real clicks.
    if (event->type() == QEvent::Show && settings_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == settings_ && !settingsMapDue_) {
        settingsMapDue_ = true;
        QTimer::singleShot(0, this, [this] {
            settingsMapDue_ = false;
            writeWidgetMap(settings_);
        });
    }
    if ((event->type() == QEvent::Hide || event->type() == QEvent::Move) && settings_ &&
        watched == settings_.data())
        QTimer::singleShot(0, this, [this] { writeWidgetMap(settings_); });
    // The window manager places the window after it shows: a move rewrites the map too.
    if (watched == mainObject_ &&
        (event->type() == QEvent::Show || event->type() == QEvent::Hide || event->type() == QEvent::Move))
        QTimer::singleShot(0, this, [this] { writeWidgetMap(main_); });
    if (watched == panel_.get() && event->type() == QEvent::Hide) panelHiddenAt_ = QDateTime::currentMSecsSinceEpoch();
    if (!tray_ && watched == mainObject_ && event->type() == QEvent::Close) {
        // Without a tray nothing would be left to reach the program: closing
        // the window quits, under the same rule as every quit.
        delegate_.requestQuit();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quorilo::app
