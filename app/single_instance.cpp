#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QLocalSocket>

#include <cstdio>
#include <thread>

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

SingleInstance::~SingleInstance() {
    server_.close();
    if (lock_ >= 0) ::close(lock_);
}

QString SingleInstance::defaultName() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/quorilo.socket");
    return QDir::tempPath() + QStringLiteral("/quorilo-%1.socket").arg(::getuid());
}

bool SingleInstance::askRunningToShow() {
    QLocalSocket other;
    other.connectToServer(name_);
    if (!other.waitForConnected(1000)) return false;
    other.write(kShow);
    other.waitForBytesWritten(1000);
    other.waitForDisconnected(1000);
    return true;
}

bool SingleInstance::takeLock() {
    if (lock_ < 0) {
        lock_ = ::open((name_ + QStringLiteral(".lock")).toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC,
                       0600);
        if (lock_ < 0) return true;  // no lock to be had: the socket alone decides, as before
    }
    return ::flock(lock_, LOCK_EX | LOCK_NB) == 0;
}

bool SingleInstance::claim() {
    const auto deadline = std::chrono::steady_clock::now() + kQuitWait;
    bool waiting = false;
    for (;;) {
        if (askRunningToShow()) return false;
        if (takeLock()) break;
        // The lock's holder is starting (it listens in a moment) or quitting
        // (it has stopped listening and ends soon).
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "Quorilo: the running instance did not end within %lld s; not starting another\n",
                         static_cast<long long>(kQuitWait.count() / 1000));
            return false;
        }
        waiting = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    followsAQuit_ = waiting;
    // Nobody answers: a socket left by a program that ended is removed.
    QLocalServer::removeServer(name_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    return server_.listen(name_);
}

void SingleInstance::release() { server_.close(); }

}  // namespace quorilo::app
