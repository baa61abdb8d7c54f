#include "app/main_window/file_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

namespace quorilo::app::FileManager {

void reveal(const std::filesystem::path& file) {
    QString path = QString::fromStdString(file.string());
    QString folder = QString::fromStdString(file.parent_path().string());
    auto openFolder = [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return openFolder();
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Asynchronous: a bus without a file manager answers with an error after a
    // while, and the window must not wait for it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [openFolder](QDBusPendingCallWatcher* w) {
        if (w->isError()) openFolder();
        w->deleteLater();
    });
}

}  // namespace quorilo::app::FileManager
