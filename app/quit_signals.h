#pragma once
// SIGTERM, SIGINT and SIGHUP as a Qt signal on the main thread: the handler
// only writes one byte to a pipe, which a socket notifier reads.
#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace quorilo::app {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

signals:
    void quitRequested(int signal);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace quorilo::app
