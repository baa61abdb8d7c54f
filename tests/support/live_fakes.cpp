/*
 * Lets a test decide when asynchronous work ends. An engine call queues a shared Call record and
 * blocks its thread on a condition variable; the test picks the record up with next and completes
 * it with answer or fail, which wake the caller. ManualIdle does the same for idle waits by
 * storing the wake functions until the test fires them.
 */
#include "support/live_fakes.h"

#include <stdexcept>

#include "stt/stt_error.h"

namespace quorilo::test {

void HeldEngine::prepare(const stt::ProgressCallback&, std::stop_token) {
    std::lock_guard g(lock_);
    // A configured failure leaves prepared_ as it was.
    if (prepareFailure) throw stt::STTError::underlying(*prepareFailure);
    prepared_ = true;
}

stt::Transcript HeldEngine::transcribe(std::span<const float> samples, const stt::STTOptions& options,
                                       const stt::ProgressCallback&, std::stop_token stop) {
    auto call = std::make_shared<Call>();
    // The span does not own its samples, so they are copied for the test to inspect even after the
    // call has returned.
    call->samples.assign(samples.begin(), samples.end());
    call->options = options;
    std::unique_lock g(lock_);
    ++calls_;
    pending_.push_back(call);
    changed_.notify_all();
    std::stop_callback wake(stop, [this] {
        std::lock_guard inner(lock_);
        changed_.notify_all();
    });
    changed_.wait(g, [&] { return call->answered || (!ignoreStop && stop.stop_requested()); });
    std::erase(pending_, call);
    // An answer wins over a stop request if both have happened by now.
    if (!call->answered) throw stt::CancellationError();
    if (call->failure) throw stt::STTError::underlying(*call->failure);
    return *call->reply;
}

void HeldEngine::unload() {
    std::unique_lock g(lock_);
    // Waiting releases the lock, so the test can still query the engine and call releaseUnload.
    changed_.wait(g, [&] { return !unloadHeld_; });
    ++unloads_;
    prepared_ = false;
}

void HeldEngine::holdUnload() {
    std::lock_guard g(lock_);
    unloadHeld_ = true;
}

void HeldEngine::releaseUnload() {
    std::lock_guard g(lock_);
    unloadHeld_ = false;
    changed_.notify_all();
}

// An answered call stays queued until its own thread wakes and removes it, so those are skipped.
std::shared_ptr<HeldEngine::Call> HeldEngine::next() {
    std::lock_guard g(lock_);
    for (auto& c : pending_)
        if (!c->answered) return c;
    return nullptr;
}

bool HeldEngine::hasPending() {
    std::lock_guard g(lock_);
    for (auto& c : pending_)
        if (!c->answered) return true;
    return false;
}

void HeldEngine::answer(const std::shared_ptr<Call>& call, stt::Transcript reply) {
    std::lock_guard g(lock_);
    call->reply = std::move(reply);
    call->answered = true;
    changed_.notify_all();
}

void HeldEngine::fail(const std::shared_ptr<Call>& call, std::string message) {
    std::lock_guard g(lock_);
    call->failure = std::move(message);
    call->answered = true;
    changed_.notify_all();
}

int HeldEngine::calls() {
    std::lock_guard g(lock_);
    return calls_;
}

int HeldEngine::unloads() {
    std::lock_guard g(lock_);
    return unloads_;
}

std::function<void(std::function<void()>)> ManualIdle::service() {
    // The returned function refers to this object, which must outlive it.
    return [this](std::function<void()> wake) {
        ++waits_;
        wakes_.push_back(std::move(wake));
    };
}

void ManualIdle::fire() {
    if (wakes_.empty()) throw std::runtime_error("no idle wait to end");
    // Removed from the queue before it runs, so a wake that starts another idle wait simply queues
    // behind the rest.
    auto wake = std::move(wakes_.front());
    wakes_.pop_front();
    wake();
}

}  // namespace quorilo::test
