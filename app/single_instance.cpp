#include "app/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QEventLoop>
#include <QLocalSocket>
#include <QTimer>

#include "library/paths.h"
#include "stt/private_temp.h"

namespace quorilo::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kShow[] = "show\n";

// The process at the other end of a local socket, when it runs as this user.
std::optional<pid_t> sameUserPeer(qintptr fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (fd < 0 || ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
    if (peer.uid != ::getuid()) return std::nullopt;
    return peer.pid;
}

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

}  // namespace

SingleInstance::SingleInstance(std::vector<fs::path> folders, QObject* parent)
    : QObject(parent), folders_(std::move(folders)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!sameUserPeer(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().startsWith("show")) emit activationRequested();
                socket->disconnectFromServer();
            });
        }
    });
}

SingleInstance::~SingleInstance() {
    server_.close();
    // A clean end: the next launch finds a lock that names nobody.
    if (lock_) lock_->clear();
}

std::vector<fs::path> SingleInstance::defaultFolders() {
    std::vector<fs::path> folders;
    try {
        folders.push_back(stt::privateTemporaryLocation());
    } catch (const std::exception&) {
        // No temporary folder at all: the data folder alone.
    }
    folders.push_back(library::Paths::defaultRoot());
    return folders;
}

bool SingleInstance::openLock() {
    for (const fs::path& folder : folders_) {
        try {
            const fs::path socket = folder / kSocketName;
            if (socket.native().size() >= sizeof(sockaddr_un::sun_path))
                throw std::runtime_error(socket.string() + " is too long a name for a local socket");
            stt::makePrivateFolder(folder);
            lock_ = std::make_unique<SingleInstanceLock>(folder / kLockName);
            folder_ = folder;
            socket_ = QString::fromStdString(socket.string());
            return true;
        } catch (const std::exception& e) {
            qWarning("Quorilo: launch: no lock in %s: %s", folder.c_str(), e.what());
            problem_ += QString::fromLocal8Bit(e.what()) + QLatin1Char('\n');
        }
    }
    problem_ = problem_.trimmed();
    return false;
}

bool SingleInstance::askRunningToShow() {
    QLocalSocket other;
    other.connectToServer(socket_);
    if (!other.waitForConnected(1000)) return false;
    // Only the user's own program is the running instance: a listener of
    // anyone else's at the name is not answered, and is replaced once this
    // launch holds the lock.
    const auto pid = sameUserPeer(other.socketDescriptor());
    if (!pid) return false;
    other.write(kShow);
    other.waitForBytesWritten(1000);
    other.waitForDisconnected(1000);
    qInfo("Quorilo: launch: the running instance (pid %d) was asked to show its window; this launch ends",
          static_cast<int>(*pid));
    return true;
}

bool SingleInstance::listen() {
    lock_->record(SingleInstanceLock::State::running);
    // Whatever is at the name now was left by an instance that ended (or put
    // there by someone else): the folder is ours and so is the lock.
    QLocalServer::removeServer(socket_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(socket_)) return true;
    qWarning("Quorilo: launch: cannot listen on %s (%s); a later launch cannot bring this window forward",
             qUtf8Printable(socket_), qUtf8Printable(server_.errorString()));
    return false;
}

SingleInstance::Claim SingleInstance::claim(std::function<void(Wait)> onWait) {
    if (!lock_ && !openLock()) return Claim::unavailable;
    if (askRunningToShow()) return Claim::forwarded;
    if (lock_->tryLock()) {
        if (const auto left = lock_->holder(); left && left->pid != ::getpid())
            qInfo("Quorilo: launch: took over the lock in %s left by pid %d, which ended without releasing it",
                  folder_.c_str(), static_cast<int>(left->pid));
        listen();
        return Claim::first;
    }

    // The holder does not answer: it is starting (it listens in a moment) or
    // quitting (it has stopped listening and ends once its last save is done).
    // Polled in an event loop, so that what onWait sends goes out meanwhile.
    const auto began = Clock::now();
    std::optional<SingleInstanceLock::Holder> holder;
    bool told = false, silent = false;
    Claim result = Claim::first;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(kPoll);
    auto step = [&] {
        if (askRunningToShow()) {
            result = Claim::forwarded;
        } else if (lock_->tryLock()) {
            result = Claim::first;
        } else {
            if (const auto now = lock_->holder()) holder = now;
            if (!told && holder && holder->state != SingleInstanceLock::State::running) {
                told = true;
                const bool saving = holder->state == SingleInstanceLock::State::savingRecording;
                qInfo(
                    "Quorilo: launch: the running instance (pid %d) is quitting%s; this launch waits for it "
                    "to end",
                    static_cast<int>(holder->pid), saving ? " and saving a recording" : "");
                if (onWait) onWait(saving ? Wait::savingRecording : Wait::quitting);
            } else if (!told && !silent && Clock::now() - began > kSilence) {
                silent = true;
                qInfo("Quorilo: launch: the running instance (pid %d) neither answers nor quits; this launch waits for "
                      "it to end",
                      holder ? static_cast<int>(holder->pid) : 0);
            }
            return;
        }
        poll.stop();
        loop.quit();
    };
    QObject::connect(&poll, &QTimer::timeout, &loop, step);
    poll.start();
    step();
    if (poll.isActive()) loop.exec();
    if (result == Claim::forwarded) return result;
    followsAQuit_ = true;
    qInfo("Quorilo: launch: the instance that held the lock (pid %d) ended %lld ms into this launch; starting",
          holder ? static_cast<int>(holder->pid) : 0, msSince(began));
    listen();
    return Claim::first;
}

void SingleInstance::release(bool savingRecording) {
    server_.close();
    if (lock_)
        lock_->record(savingRecording ? SingleInstanceLock::State::savingRecording
                                      : SingleInstanceLock::State::quitting);
}

}  // namespace quorilo::app
