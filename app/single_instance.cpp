#include "app/single_instance.h"

#include <unistd.h>

#include <QDir>
#include <QLocalSocket>

namespace quorilo::app {

namespace {
constexpr char kShow[] = "show\n";
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : QObject(parent), name_(name.isEmpty() ? defaultName() : std::move(name)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().startsWith("show")) emit activationRequested();
                socket->disconnectFromServer();
            });
        }
    });
}

QString SingleInstance::defaultName() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/quorilo.socket");
    return QDir::tempPath() + QStringLiteral("/quorilo-%1.socket").arg(::getuid());
}

bool SingleInstance::claim() {
    QLocalSocket other;
    other.connectToServer(name_);
    if (other.waitForConnected(1000)) {
        other.write(kShow);
        other.waitForBytesWritten(1000);
        other.waitForDisconnected(1000);
        return false;
    }
    // Nobody answers: a socket left by a program that ended is removed.
    QLocalServer::removeServer(name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(name_);
}

}  // namespace quorilo::app
