#pragma once
// Test doubles for the live transcriber: an engine whose transcriptions wait
// until the test answers them, and an idle wait that only ends when the test
// fires it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "stt/transcription_engine.h"

namespace quorilo::test {

class HeldEngine : public stt::TranscriptionEngine {
public:
    // One transcription the engine has been asked for.
    struct Call {
        std::vector<float> samples;
        stt::STTOptions options;
        std::optional<stt::Transcript> reply;
        std::optional<std::string> failure;
        bool answered = false;
    };

    stt::EngineInfo info() const override { return stt::EngineInfo{"held"}; }
    bool isReady() override { return prepared_; }
    void prepare(const stt::ProgressCallback&, std::stop_token) override;
    stt::Transcript transcribe(std::span<const float> samples, const stt::STTOptions& options,
                               const stt::ProgressCallback&, std::stop_token stop) override;
    void unload() override;

    // The oldest unanswered call, or null.
    std::shared_ptr<Call> next();
    bool hasPending();
    void answer(const std::shared_ptr<Call>& call, stt::Transcript reply);
    void fail(const std::shared_ptr<Call>& call, std::string message = "engine broke");

    int calls();
    int unloads();
    std::optional<std::string> prepareFailure;
    // Like an engine that only looks at its stop token between chunks: a call
    // runs on until it is answered.
    bool ignoreStop = false;
    // An unload that lasts until the test lets it go (releaseUnload).
    void holdUnload();
    void releaseUnload();

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<Call>> pending_;
    int calls_ = 0, unloads_ = 0;
    bool prepared_ = false;
    bool unloadHeld_ = false;
};

class ManualIdle {
public:
    // The idle wait to hand to the transcriber.
    std::function<void(std::function<void()>)> service();
    bool pending() const { return !wakes_.empty(); }
    // Ends the oldest idle wait.
    void fire();
    int waits() const { return waits_; }

private:
    std::deque<std::function<void()>> wakes_;
    int waits_ = 0;
};

}  // namespace quorilo::test
