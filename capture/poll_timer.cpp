#include "capture/poll_timer.h"

#include <QTimer>

namespace quorilo::capture {

QtPollTimer::QtPollTimer() = default;
QtPollTimer::~QtPollTimer() = default;

void QtPollTimer::start(std::chrono::milliseconds interval, std::function<void()> tick) {
    // One QTimer for the whole life: stop() may be called from inside a tick,
    // where deleting the emitting timer is not allowed.
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setTimerType(Qt::PreciseTimer);
    }
    timer_->stop();
    QObject::disconnect(timer_.get(), &QTimer::timeout, nullptr, nullptr);
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), std::move(tick));
    timer_->start(interval);
}

void QtPollTimer::stop() {
    if (!timer_) return;
    timer_->stop();
    QObject::disconnect(timer_.get(), &QTimer::timeout, nullptr, nullptr);
}

}  // namespace quorilo::capture
