#pragma once
// One running program per user: the first instance holds a lock beside the
// socket for as long as it runs and listens on a local socket in the user's
// runtime folder; a later launch tells it to bring its main window forward and
// ends. An instance that is quitting stops listening but keeps the lock until
// its process ends: a launch meanwhile waits for it and then starts.
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <chrono>

namespace quorilo::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // How long a launch waits for a quitting instance to end.
    static constexpr std::chrono::milliseconds kQuitWait{60000};

    // `name`: the socket's path; empty for $XDG_RUNTIME_DIR/quorilo.socket
    // (else a per-user name in the temporary folder). The lock is `name`.lock.
    explicit SingleInstance(QString name = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this is the first instance (it now listens); false when another
    // one answered and was asked to come forward, or a quitting one did not end
    // within kQuitWait.
    bool claim();
    // True when claim() waited for a quitting instance: the launch asked for
    // the window, which the new instance now shows itself.
    bool followsAQuit() const { return followsAQuit_; }
    // The quit has begun: later launches no longer talk to this instance but
    // wait for its process to end.
    void release();

    static QString defaultName();

signals:
    // Another launch asked this instance to show itself.
    void activationRequested();

private:
    bool askRunningToShow();
    bool takeLock();

    QString name_;
    QLocalServer server_;
    int lock_ = -1;
    bool followsAQuit_ = false;
};

}  // namespace quorilo::app
