#pragma once
// One running program per library. The first instance holds a lock in the
// library's own data folder for as long as it runs, so that every launch on
// that library meets it whatever its environment; it listens on a local socket
// in the user's private runtime folder and names that socket in the lock file.
// A later launch asks it there to bring its main window forward and ends once
// it has answered. Only the holder itself, a process of the same user, counts.
// An instance that is quitting stops listening but keeps the lock until its
// process ends: a launch meanwhile tells the user and waits for it, however
// long its last save takes, then starts. A launch whose wait cannot end (the
// holder neither answers nor quits, or is stopped) says so at once and gives
// up after a bounded time.
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/single_instance_lock.h"

namespace quorilo::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,        // this is the instance: it holds the lock (and listens when it can)
        forwarded,    // another one runs on the library and came forward
        unavailable,  // no lock could be had in the library's folder (problem())
        unanswered,   // another one holds the lock but neither answers nor quits (problem())
    };
    // What the holder is doing while a launch waits for it.
    enum class Wait { savingRecording, quitting, running };

    static constexpr std::chrono::milliseconds kPoll{100};
    // How long a holder has to answer a request to come forward.
    static constexpr std::chrono::milliseconds kAnswer{1000};
    // How long a launch waits for a holder that neither answers nor quits
    // (or is stopped) before it gives up.
    static constexpr std::chrono::milliseconds kGiveUp{20000};
    static constexpr const char* kLockName = "quorilo.lock";

    // `library`: the data folder whose lock this is. `socketFolders`: where the
    // socket may be kept, best first; the library's folder is tried last.
    explicit SingleInstance(std::filesystem::path library = defaultLibrary(),
                            std::vector<std::filesystem::path> socketFolders = defaultSocketFolders(),
                            std::chrono::milliseconds giveUp = kGiveUp, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the library for this process. While another instance holds it,
    // waits (running the event loop), calling `onWait` as soon as the wait
    // begins and again when what it waits for changes.
    Claim claim(std::function<void(Wait)> onWait = {});
    // True when claim() waited for another instance.
    bool followsAQuit() const { return followsAQuit_; }
    // Why claim() did not start this instance.
    QString problem() const { return problem_; }
    const std::filesystem::path& lockFile() const { return lockFile_; }
    // Where this instance listens once claimed; empty when it cannot be asked.
    const QString& socket() const { return socket_; }
    // The quit has begun: later launches no longer talk to this instance but
    // wait for its process to end, told whether it is saving a recording.
    void release(bool savingRecording);

    // The library's data folder (the program's).
    static std::filesystem::path defaultLibrary();
    // The private runtime folder ($XDG_RUNTIME_DIR when absolute, else the cache folder).
    static std::vector<std::filesystem::path> defaultSocketFolders();
    // The socket's name for a library: one per library, so that launches on
    // other libraries that share a runtime folder never meet.
    static std::string socketName(const std::filesystem::path& library);

signals:
    // Another launch on this library asked this instance to show itself.
    void activationRequested();

private:
    bool openLock();
    bool askToShow(const SingleInstanceLock::Holder& holder);
    void listen();

    std::filesystem::path library_;
    std::vector<std::filesystem::path> socketFolders_;
    std::chrono::milliseconds giveUp_;
    std::filesystem::path lockFile_;
    QString socket_;
    std::unique_ptr<SingleInstanceLock> lock_;
    QLocalServer server_;
    QString problem_;
    bool followsAQuit_ = false;
};

}  // namespace quorilo::app
