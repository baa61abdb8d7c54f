/*
 * Stores the arguments of enqueue, toast, saved and log calls in vectors, in call order, for a
 * test to compare afterwards.
 */
#pragma once
// A capture host that records what the controller asked of it.
#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_controller.h"

namespace quorilo::capture::test {

struct RecordingCaptureHost : CaptureHost {
    struct Saved {
        int64_t id;
        std::string title;
        bool transcribing;
    };
    // No lock guards these vectors, so a test must not read them during a call.
    std::vector<int64_t> queued;
    std::vector<std::string> toasts, logs;
    std::vector<Saved> saves;
    void enqueue(int64_t id) override { queued.push_back(id); }
    void toast(const std::string& t) override { toasts.push_back(t); }
    // Neither this nor showMainWindow leaves a trace to assert on.
    void select(int64_t) override {}
    void showMainWindow() override {}
    void saved(int64_t id, const std::string& title, bool transcribing) override {
        saves.push_back({id, title, transcribing});
    }
    void log(const std::string& line) override { logs.push_back(line); }
};

}  // namespace quorilo::capture::test
