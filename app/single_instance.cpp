#include "app/single_instance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QLocalSocket>
#include <QTimer>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "library/atomic_file.h"
#include "library/paths.h"
#include "stt/private_temp.h"

namespace quorilo::app {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Holder = SingleInstanceLock::Holder;
using State = SingleInstanceLock::State;

namespace {

constexpr char kShow[] = "show\n";
constexpr char kShown[] = "shown\n";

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

// A process stopped by a signal (or a debugger) goes on with nothing until it is continued.
bool stopped(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() &&
           (text[close + 2] == 'T' || text[close + 2] == 't');
}

bool quitting(const std::optional<Holder>& h) {
    return h && (h->state == State::quitting || h->state == State::savingRecording);
}

int pidOf(const std::optional<Holder>& h) { return h ? static_cast<int>(h->pid) : 0; }

}  // namespace

SingleInstance::SingleInstance(fs::path library, std::vector<fs::path> socketFolders, std::chrono::milliseconds giveUp,
                               QObject* parent)
    : QObject(parent),
      library_(std::move(library)),
      socketFolders_(std::move(socketFolders)),
      giveUp_(giveUp),
      lockFile_(library_ / kLockName) {
    socketFolders_.push_back(library_);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!sameUserPeer(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().startsWith("show")) {
                    emit activationRequested();
                    // The answer tells the launch that this instance is alive and came forward.
                    socket->write(kShown);
                }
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

fs::path SingleInstance::defaultLibrary() { return library::Paths::defaultRoot(); }

std::vector<fs::path> SingleInstance::defaultSocketFolders() {
    try {
        return {stt::privateTemporaryLocation()};
    } catch (const std::exception&) {
        return {};  // no temporary folder at all: the library's folder alone
    }
}

std::string SingleInstance::socketName(const fs::path& library) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(fs::absolute(library).lexically_normal().string()),
                                 QCryptographicHash::Sha256);
    return "quorilo-" + digest.toHex().left(16).toStdString() + ".socket";
}

bool SingleInstance::openLock() {
    try {
        library::makePrivateDirectory(library_);
        lock_ = std::make_unique<SingleInstanceLock>(lockFile_);
        return true;
    } catch (const std::exception& e) {
        qWarning("Quorilo: launch: no lock in %s: %s", library_.c_str(), e.what());
        problem_ = QString::fromLocal8Bit(e.what());
        return false;
    }
}

bool SingleInstance::askToShow(const Holder& holder) {
    QLocalSocket other;
    other.connectToServer(QString::fromStdString(holder.socket));
    if (!other.waitForConnected(static_cast<int>(kAnswer.count()))) return false;
    // Only the holder itself is the running instance: a listener of anyone
    // else's, or another process at the name, is not answered.
    const auto pid = sameUserPeer(other.socketDescriptor());
    if (!pid || *pid != holder.pid) return false;
    other.write(kShow);
    QByteArray answer;
    const auto asked = Clock::now();
    while (!answer.contains('\n') && Clock::now() - asked < kAnswer &&
           other.waitForReadyRead(static_cast<int>(kAnswer.count())))
        answer += other.readAll();
    answer += other.readAll();
    if (!answer.startsWith(kShown)) return false;  // a stopped or hung holder accepts but never answers
    qInfo("Quorilo: launch: the running instance (pid %d) was asked to show its window; this launch ends",
          static_cast<int>(*pid));
    return true;
}

void SingleInstance::listen() {
    lock_->record(State::starting);
    const std::string name = socketName(library_);
    for (const fs::path& folder : socketFolders_) {
        // Absolute: a relative name would be put in the shared temporary folder.
        const fs::path socket = fs::absolute(folder) / name;
        try {
            if (socket.native().size() >= sizeof(sockaddr_un::sun_path))
                throw std::runtime_error("too long a name for a local socket");
            stt::makePrivateFolder(folder);
        } catch (const std::exception& e) {
            qWarning("Quorilo: launch: no socket in %s: %s", folder.c_str(), e.what());
            continue;
        }
        const QString path = QString::fromStdString(socket.string());
        // Whatever is at the name now was left by an instance that ended (or put
        // there by someone else): the folder is ours and the library's lock too.
        QLocalServer::removeServer(path);
        server_.setSocketOptions(QLocalServer::UserAccessOption);
        if (server_.listen(path)) {
            socket_ = path;
            break;
        }
        qWarning("Quorilo: launch: cannot listen on %s (%s)", socket.c_str(), qUtf8Printable(server_.errorString()));
    }
    if (socket_.isEmpty())
        qWarning("Quorilo: launch: no socket could be had; a later launch cannot bring this window forward");
    lock_->record(State::running, socket_.toStdString());
}

SingleInstance::Claim SingleInstance::claim(std::function<void(Wait)> onWait) {
    if (!lock_ && !openLock()) return Claim::unavailable;

    // Polled in an event loop, so that what onWait sends goes out meanwhile.
    const auto began = Clock::now();
    auto lastSign = began;  // when the holder last showed it gets on (a quit going on)
    std::optional<Holder> holder;
    std::optional<Wait> told;
    Claim result = Claim::first;
    auto step = [&]() -> bool {
        if (lock_->tryLock()) return true;
        if (auto now = lock_->holder()) holder = now;
        if (holder && holder->state == State::running) {
            if (!holder->socket.empty() && askToShow(*holder)) {
                result = Claim::forwarded;
                return true;
            }
            if (holder->socket.empty()) {
                // It has no socket: nothing this launch does can reach it.
                problem_ = QStringLiteral("pid %1, %2").arg(holder->pid).arg(QString::fromStdString(library_));
                qWarning("Quorilo: launch: the running instance (pid %d) cannot be asked to show its window; "
                         "this launch ends",
                         static_cast<int>(holder->pid));
                result = Claim::unanswered;
                return true;
            }
        }
        const Wait why = !quitting(holder) ? Wait::running
                         : holder->state == State::savingRecording ? Wait::savingRecording
                                                                    : Wait::quitting;
        if (told != why) {
            told = why;
            if (why == Wait::running)
                qInfo("Quorilo: launch: the running instance (pid %d) neither answers nor quits; this launch waits "
                      "for it at most %lld s",
                      pidOf(holder), static_cast<long long>(giveUp_.count() / 1000));
            else
                qInfo("Quorilo: launch: the running instance (pid %d) is quitting%s; this launch waits for it to end",
                      pidOf(holder), why == Wait::savingRecording ? " and saving a recording" : "");
            if (onWait) onWait(why);
        }
        // A quit that goes on is waited for however long its save takes.
        if (quitting(holder) && !stopped(holder->pid)) lastSign = Clock::now();
        if (Clock::now() - lastSign < giveUp_) return false;
        problem_ = QStringLiteral("pid %1, %2").arg(pidOf(holder)).arg(QString::fromStdString(library_));
        qWarning("Quorilo: launch: the instance holding %s (pid %d) %s for %lld ms; this launch gives up",
                 lockFile_.c_str(), pidOf(holder),
                 holder && stopped(holder->pid) ? "is stopped" : "neither answered nor quit", msSince(lastSign));
        result = Claim::unanswered;
        return true;
    };
    if (!step()) {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(kPoll);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!step()) return;
            poll.stop();
            loop.quit();
        });
        poll.start();
        loop.exec();
    }
    if (result != Claim::first) return result;
    if (told) {
        followsAQuit_ = true;
        qInfo("Quorilo: launch: the instance that held the lock (pid %d) ended %lld ms into this launch; starting",
              pidOf(holder), msSince(began));
    } else if (const auto left = lock_->holder(); left && left->pid != ::getpid()) {
        qInfo("Quorilo: launch: took over the lock in %s left by pid %d, which ended without releasing it",
              library_.c_str(), static_cast<int>(left->pid));
    }
    listen();
    return Claim::first;
}

void SingleInstance::release(bool savingRecording) {
    server_.close();
    socket_.clear();
    if (lock_) lock_->record(savingRecording ? State::savingRecording : State::quitting);
}

}  // namespace quorilo::app
