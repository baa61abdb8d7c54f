#pragma once
// SIGTERM, SIGINT and SIGHUP as a Qt signal on the main thread: the handler
// only writes one byte to a pipe, which a socket notifier reads. install() sets
// the handler up before the program has built anything, so that a signal that
// comes while it starts is kept in the pipe instead of ending it half made.
#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace quorilo::app {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // The handler (again, after an instance has gone) and its pipe, made once per
    // process; needs no event loop.
    static void install();

    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // Whether a quit signal has come, since install(): reads what the pipe holds
    // now, emitting quitRequested() for it, as the event loop would.
    bool arrived();

signals:
    void quitRequested(int signal);

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> notifier_;
    bool arrived_ = false;
};

}  // namespace quorilo::app
