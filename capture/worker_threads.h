#pragma once
// Blocking work of a main-thread owner, each piece on a thread of its own with
// a stop token, its follow-up handed back to the main thread through a mailbox.
// stopAll() asks every thread to stop and waits a bounded time: a thread still
// busy then (blocked where no stop reaches) is left to end on its own, and its
// follow-up is dropped, as is every follow-up once the owner is gone.
//
// Made and used on the main thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <stop_token>
#include <thread>

namespace quorilo::capture {

class MainThreadMailbox;

class WorkerThreads {
public:
    // Runs on the worker; what it returns runs on the main thread afterwards
    // (none: nothing follows). It catches its own errors.
    using Work = std::function<std::function<void()>(std::stop_token)>;

    WorkerThreads();
    // Drops every follow-up still to come, then stopAll(kDropWait).
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    void start(Work work);
    // Asks every thread to stop and waits until all have ended or `limit` is
    // over; false when some still ran then. Their follow-ups are dropped.
    bool stopAll(std::chrono::milliseconds limit);
    // Threads whose follow-up has not run yet.
    size_t running() const { return threads_.size(); }

    static constexpr std::chrono::milliseconds kDropWait{3000};

private:
    struct Thread {
        std::jthread thread;
        std::future<void> finished;
    };
    void ended(uint64_t id, const std::function<void()>& then);

    std::shared_ptr<MainThreadMailbox> mailbox_;
    std::map<uint64_t, Thread> threads_;
    uint64_t nextId_ = 0;
};

}  // namespace quorilo::capture
