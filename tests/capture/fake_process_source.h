#pragma once
// Test doubles for the meeting detector: a process list the test sets before
// each poll, and a timer the test ticks by hand.
#include <chrono>
#include <functional>
#include <vector>

#include "capture/audio_process.h"
#include "capture/poll_timer.h"

namespace quorilo::capture::test {

class FakeProcessSource : public AudioProcessSource {
public:
    std::vector<AudioProcess> list;
    int reads = 0;
    std::vector<AudioProcess> processes() override {
        ++reads;
        return list;
    }
};

class ManualTimer : public PollTimer {
public:
    struct State {
        bool running = false;
        int starts = 0;
        std::chrono::milliseconds interval{0};
        std::function<void()> tick;
    };
    explicit ManualTimer(State& state) : state_(state) {}
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
        state_.running = true;
        ++state_.starts;
        state_.interval = interval;
        state_.tick = std::move(tick);
    }
    void stop() override {
        state_.running = false;
        state_.tick = nullptr;
    }

private:
    State& state_;
};

inline AudioProcess inputProcess(uint32_t id, int32_t pid, std::string bundle, bool input = true) {
    return AudioProcess{id, pid, std::move(bundle), input, false};
}

}  // namespace quorilo::capture::test
