#pragma once
// One running program per user. The first instance holds a lock for as long as
// it runs and listens on a local socket beside it, both in a private folder of
// the user's (made 0700 and checked to be theirs); a later launch asks it to
// bring its main window forward and ends. Only a listener of the same user
// counts as the running instance. An instance that is quitting stops
// listening but keeps the lock until its process ends: a launch meanwhile
// tells the user and waits for it, however long its last save takes, then starts.
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/single_instance_lock.h"

namespace quorilo::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        first,        // this is the instance: it holds the lock and listens
        forwarded,    // another one runs and was asked to come forward
        unavailable,  // no lock could be had in any of the folders (problem())
    };
    // What a quitting instance is still doing while a launch waits for it.
    enum class Wait { savingRecording, quitting };

    static constexpr std::chrono::milliseconds kPoll{100};
    // A holder that has neither answered nor said it quits after this long is logged.
    static constexpr std::chrono::milliseconds kSilence{2000};
    static constexpr const char* kLockName = "quorilo.lock";
    static constexpr const char* kSocketName = "quorilo.socket";

    // `folders`: where the lock and the socket may be kept, best first; the
    // first one that is a private folder of this user's with a lock that opens
    // is used, so that every launch in the same session picks the same one.
    explicit SingleInstance(std::vector<std::filesystem::path> folders = defaultFolders(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the program for this process. While the instance that holds it is
    // quitting, waits (running the event loop) until its process has ended,
    // calling `onWait` once, as soon as that is known.
    Claim claim(std::function<void(Wait)> onWait = {});
    // True when claim() waited for a quitting instance.
    bool followsAQuit() const { return followsAQuit_; }
    // Why claim() found no lock (one line per folder tried).
    QString problem() const { return problem_; }
    // The folder in use once claimed.
    const std::filesystem::path& folder() const { return folder_; }
    // The quit has begun: later launches no longer talk to this instance but
    // wait for its process to end, told whether it is saving a recording.
    void release(bool savingRecording);

    // The private temporary folder (under $XDG_RUNTIME_DIR, else the cache
    // folder), then the program's data folder.
    static std::vector<std::filesystem::path> defaultFolders();

signals:
    // Another launch of this user asked this instance to show itself.
    void activationRequested();

private:
    bool openLock();
    bool askRunningToShow();
    bool listen();

    std::vector<std::filesystem::path> folders_;
    std::filesystem::path folder_;
    QString socket_;
    std::unique_ptr<SingleInstanceLock> lock_;
    QLocalServer server_;
    QString problem_;
    bool followsAQuit_ = false;
};

}  // namespace quorilo::app
