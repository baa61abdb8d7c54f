/*
 * Measures how late a 2 ms timer fires while imports run and appends the delays to a log.
 * importsChanged() starts the ticks when the runner becomes busy and, once it is idle, starts the
 * settle timer, whose end runs report(). Each tick() compares the clock and the scheduler's
 * counters with those saved by the tick before, so both must be saved together.
 */
#include "app/stall_watch.h"

#include <algorithm>
#include <fstream>

#include "capture/import_runner.h"

namespace quorilo::app {

namespace {
constexpr int kPeriodMs = 2;
constexpr int kSettleMs = 250;
constexpr int kNotedMs = 20;

// This thread's times (0 where the kernel does not say).
SchedTimes schedStat() {
    std::ifstream in("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    if (!(in >> running >> waiting)) return {};
    return {running, waiting};
}

qint64 ms(qint64 ns) { return (std::max<qint64>(ns, 0) + 500'000) / 1'000'000; }
}  // namespace

StallWatch::StallWatch(capture::ImportRunner& imports, std::filesystem::path log, QObject* parent)
    : QObject(parent), imports_(imports), log_(std::move(log)) {
    ticks_.setTimerType(Qt::PreciseTimer);
    ticks_.setInterval(kPeriodMs);
    connect(&ticks_, &QTimer::timeout, this, &StallWatch::tick);
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &StallWatch::report);
    connect(&imports_, &capture::ImportRunner::underWayChanged, this, &StallWatch::importsChanged);
}

void StallWatch::importsChanged() {
    if (imports_.busy()) {
        // Work that resumes within the 250 ms cancels the pending report and continues the same
        // measurement, keeping the maxima so far.
        settle_.stop();
        if (!ticks_.isActive()) {
            longestGapNs_ = longestOwnNs_ = 0;
            clock_.start();
            lastTickNs_ = clock_.nsecsElapsed();
            lastSched_ = schedStat();
            ticks_.start();
        }
    } else if (ticks_.isActive()) {
        settle_.start();
    }
}

void StallWatch::tick() {
    const qint64 now = clock_.nsecsElapsed();
    const SchedTimes sched = schedStat();
    const qint64 gap = now - lastTickNs_ - qint64(kPeriodMs) * 1'000'000;
    // The scheduler's wait covers the whole interval, the 2 ms period included, so it is capped at
    // the gap: a gap of 30 ms with 12 ms waited leaves 18 ms as the program's own.
    const qint64 waited =
        std::min(std::max<qint64>(sched.waitingNs - lastSched_.waitingNs, 0), std::max<qint64>(gap, 0));
    longestGapNs_ = std::max(longestGapNs_, gap);
    longestOwnNs_ = std::max(longestOwnNs_, gap - waited);
    if (gap >= qint64(kNotedMs) * 1'000'000) {
        std::ofstream out(log_, std::ios::app);
        out << "stall " << ms(gap) << " ms at " << ms(lastTickNs_) << " ms: " << ms(sched.runningNs - lastSched_.runningNs)
            << " ms running, " << ms(waited) << " ms waiting for a processor"
            << (imports_.busy() ? "" : " (import over)") << std::endl;
    }
    lastTickNs_ = now;
    lastSched_ = sched;
}

void StallWatch::report() {
    // One last tick counts a stall that has delayed the settle timer itself.
    tick();
    ticks_.stop();
    std::ofstream out(log_, std::ios::app);
    out << "import: longest main-thread stall " << ms(longestOwnNs_) << " ms; longest gap " << ms(longestGapNs_)
        << " ms" << std::endl;
}

}  // namespace quorilo::app
