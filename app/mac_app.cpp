/*
 * Offers static entry points to the shared services and the main window. The window is not stored:
 * each call finds it by object name among the top-level widgets, so one that was closed and built
 * anew is found again. The state kept here is the last dock policy and the openWindow callback,
 * which must be set before showMainWindow can create a window.
 */
#include "app/mac_app.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QWidget>

#include "app/recording_control.h"
#include "app/router.h"
#include "app/services.h"
#include "capture/mac_prefs.h"
#include "library/localization.h"

namespace quorilo::app {

namespace {
bool regular = true;

void setRegular(bool value) { regular = value; }
}  // namespace

QColor MacApp::amber() { return QColor(245, 158, 11); }

QColor MacApp::recordRed() { return QColor(234, 88, 12); }

void MacApp::applyTint(QWidget* window) {
    QPalette palette = window->palette();
    // The disabled group is left out, so disabled controls keep their own highlight colours.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, amber());
        palette.setColor(group, QPalette::HighlightedText, QColor(28, 25, 23));
    }
    window->setPalette(palette);
}

void MacApp::applyLocale() { QLocale::setDefault(QLocale(QString::fromStdString(library::L::languageCode()))); }

std::function<void()>& MacApp::openWindow() {
    // Returned by reference: the entry assigns through the same call that showMainWindow tests and
    // runs.
    static std::function<void()> action;
    return action;
}

void MacApp::record(const capture::CaptureSource& source) { Services::shared().recording().start(source); }

void MacApp::stopRecording(bool open) {
    // The note is shown as soon as it is in the library, with its status while
    // its transcript is finished or queued.
    std::function<void(int64_t)> saved;
    if (open)
        saved = [](int64_t id) {
            // This runs later, when the services may already be gone. Without open, saved stays
            // empty and nothing is brought forward.
            if (!Services::exists()) return;
            Services::shared().router().setSelected(id);
            showMainWindow();
        };
    Services::shared().recording().stop({}, std::move(saved));
}

QWidget* MacApp::mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(kMainWindowId)) return w;
    return nullptr;
}

void MacApp::showMainWindow() {
    setRegular(true);
    QWidget* window = mainWindow();
    if (!window && openWindow()) {
        openWindow()();
        // openWindow returns nothing, so the window is looked up again; a new one is found only if
        // it carries the name in kMainWindowId.
        window = mainWindow();
    }
    if (!window) return;
    // show alone would leave a minimized window minimized.
    if (window->isMinimized()) window->showNormal();
    else window->show();
    window->raise();
    window->activateWindow();
}

bool MacApp::wantsRegularPolicy() {
    QWidget* window = mainWindow();
    const bool mainVisible = window && window->isVisible();
    // The setting is read only when no main window is visible; without services the answer is then
    // false.
    return mainVisible || (Services::exists() && Services::shared().macPrefs().showInDock());
}

void MacApp::applyDockPolicy() { setRegular(wantsRegularPolicy()); }

bool MacApp::regularPolicy() { return regular; }

}  // namespace quorilo::app
