#include "capture/worker_threads.h"

#include "capture/main_thread_mailbox.h"

namespace quorilo::capture {

WorkerThreads::WorkerThreads() : mailbox_(MainThreadMailbox::make()) {}

WorkerThreads::~WorkerThreads() {
    mailbox_->close();
    stopAll(kDropWait);
}

void WorkerThreads::start(Work work) {
    const uint64_t id = nextId_++;
    std::promise<void> exited;
    Thread t;
    t.finished = exited.get_future();
    t.thread = std::jthread([this, id, box = mailbox_, work = std::move(work),
                             exited = std::move(exited)](std::stop_token stop) mutable {
        std::function<void()> then = work(stop);
        // The mailbox drops it once the owner is gone, so `this` is only reached while it lives.
        box->deliver([this, id, then = std::move(then)] { ended(id, then); });
        exited.set_value_at_thread_exit();
    });
    threads_.emplace(id, std::move(t));
}

void WorkerThreads::ended(uint64_t id, const std::function<void()>& then) {
    auto it = threads_.find(id);
    if (it == threads_.end()) return;  // given up by stopAll: its follow-up is dropped
    it->second.thread.join();          // it has only its last return left
    threads_.erase(it);
    if (then) then();
}

bool WorkerThreads::stopAll(std::chrono::milliseconds limit) {
    for (auto& [_, t] : threads_) t.thread.request_stop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool allEnded = true;
    for (auto& [_, t] : threads_) {
        if (t.finished.wait_until(deadline) == std::future_status::ready) {
            t.thread.join();
        } else {
            t.thread.detach();  // blocked where no stop reaches; it ends on its own
            allEnded = false;
        }
    }
    threads_.clear();
    return allEnded;
}

}  // namespace quorilo::capture
