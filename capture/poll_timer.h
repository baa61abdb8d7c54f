#pragma once
// A repeating timer on the thread that owns its user; a seam so that the
// detector's polling can be driven tick by tick in tests.
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace quorilo::capture {

class PollTimer {
public:
    virtual ~PollTimer() = default;
    // Starts ticking every `interval`; the first tick comes one interval from now.
    virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    virtual void stop() = 0;
};

// The real timer: a QTimer on the calling thread's event loop.
class QtPollTimer final : public PollTimer {
public:
    QtPollTimer();
    ~QtPollTimer() override;
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override;
    void stop() override;

private:
    std::unique_ptr<QTimer> timer_;
};

}  // namespace quorilo::capture
