// Quorilo: one instance per library, in the tray from launch to quit, its main
// window open from the launch on (a start at login stays in the tray alone).
#include <QApplication>
#include <QIcon>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include <memory>

#include "app/app_delegate.h"
#include "app/launch_notice.h"
#include "app/mac_app.h"
#include "app/quit_signals.h"
#include "app/quorilo_mac_app.h"
#include "app/services.h"
#include "app/single_instance.h"
#include "app/stall_watch.h"
#include "capture/login_item.h"
#include "library/exporter.h"
#include "library/settings_store.h"
#include "stt/private_temp.h"

using namespace quorilo::app;

int main(int argc, char** argv) {
    // First of all: a SIGTERM while the launch is under way is kept for it to
    // answer, never the end of a launch half made.
    QuitSignals::install();
    // A folder named by a relative path would be another one in every working folder.
    quorilo::stt::ignoreRelativeXdgFolders();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorilo"));
    QApplication::setDesktopFileName(QStringLiteral("quorilo"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorilo")));
    QApplication::setQuitOnLastWindowClosed(false);
    const bool atLogin =
        QCoreApplication::arguments().contains(QLatin1String(quorilo::capture::LoginItem::kAutostartArgument));
    QuitSignals quitSignals;

    // Before anything reads the program's files: a quitting instance may still write them.
    LaunchNotice notice(quorilo::library::SettingsStore::defaultFile());
    SingleInstance instance;
    const auto claim = instance.claim([&notice](SingleInstance::Wait why) { notice.waiting(why); });
    switch (claim) {
        case SingleInstance::Claim::forwarded:
            return 0;  // the running one comes forward
        case SingleInstance::Claim::unavailable:
        case SingleInstance::Claim::unanswered:
            notice.cannotStart(claim, instance.problem());
            return 1;
        case SingleInstance::Claim::first:
            break;
    }
    // Told to quit while it started or waited for a quitting instance: it ends
    // before it has begun anything. From here on the quit is the delegate's.
    if (quitSignals.arrived()) {
        qInfo("Quorilo: launch: told to quit before it began; ending");
        notice.done();
        return 0;
    }

    Services services;
    // The lock is this instance's, and with it the exports area: what a run that
    // did not end cleanly left there is of no use any more (it is in memory).
    if (const int left = quorilo::library::Exporter::clearExports(services.paths()))
        qInfo("Quorilo: launch: removed %d export(s) left by an earlier run", left);
    AppDelegate delegate(services, [] { QCoreApplication::quit(); });
    QuoriloMacApp entry(services, delegate, &QSystemTrayIcon::isSystemTrayAvailable);
    std::unique_ptr<StallWatch> stallWatch;
    if (const QString log = qEnvironmentVariable("QUORILO_STALL_LOG"); !log.isEmpty())
        stallWatch = std::make_unique<StallWatch>(services.importer(), log.toStdString());

    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &delegate, [&delegate] { delegate.requestQuit(); });
    // A launch while this one quits waits for it to end, then starts afresh.
    QObject::connect(&delegate, &AppDelegate::quitBegun, &instance, &SingleInstance::release);
    QObject::connect(&instance, &SingleInstance::activationRequested, [] { MacApp::showMainWindow(); });
    // The session is ending: save a running recording before the program goes.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &delegate,
                     [&delegate](QSessionManager&) { delegate.requestQuit(); });

    delegate.applicationDidFinishLaunching();
    // A launch that waited for a quit promised the window, even at login.
    entry.start(atLogin && !instance.followsAQuit() ? QuoriloMacApp::Launch::trayOnly : QuoriloMacApp::Launch::window);
    notice.done();
    const int status = application.exec();
    delegate.applicationWillTerminate();
    services.shutDown();
    // An export not saved by now never will be: one whose save panel was still
    // open, one whose conversion did not stop in time.
    quorilo::library::Exporter::clearExports(services.paths());
    return status;
}
