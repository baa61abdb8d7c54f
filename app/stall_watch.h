#pragma once
// For the import benchmark (QUORILO_STALL_LOG=<file>): how long the main thread
// goes without turning its event loop while files are imported. A precise
// timer ticks every few milliseconds; a gap between two ticks beyond the period
// is a stall. Part of a gap can be time the thread was ready to run but waited
// for a processor that other programs held (the kernel's run-queue delay of
// the thread, /proc/thread-self/schedstat): that part is the machine's, the
// rest is the program's own. Measured from the start of an import until a
// quarter second after the last one ended (the new note shown), then appended
// to the file: a line per stall of 20 ms or more ("stall N ms at T ms: R ms
// running, W ms waiting for a processor"), then "import: longest main-thread stall N ms;
// longest gap G ms".
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <filesystem>

namespace quorilo::capture {
class ImportRunner;
}

namespace quorilo::app {

// What the kernel counts of one thread's time: running, and ready to run
// without a processor.
struct SchedTimes {
    qint64 runningNs = 0;
    qint64 waitingNs = 0;
};

class StallWatch : public QObject {
    Q_OBJECT
public:
    StallWatch(capture::ImportRunner& imports, std::filesystem::path log, QObject* parent = nullptr);

private:
    void importsChanged();
    void tick();
    void report();

    capture::ImportRunner& imports_;
    std::filesystem::path log_;
    QTimer ticks_;
    QTimer settle_;
    QElapsedTimer clock_;
    qint64 lastTickNs_ = 0;
    SchedTimes lastSched_;
    qint64 longestGapNs_ = 0;
    qint64 longestOwnNs_ = 0;
};

}  // namespace quorilo::app
