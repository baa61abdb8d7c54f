#include "study/ai_task_runner.h"

#include <QMetaObject>

#include <condition_variable>
#include <mutex>

namespace quorilo::study {

// What the runner and its task threads share; outlives the runner while a task
// that did not end in time still runs.
struct AITaskRunner::Shared {
    std::mutex lock;
    std::condition_variable_any changed;
    int active = 0;                 // task threads that have not ended
    AITaskRunner* owner = nullptr;  // none once the runner is gone
};

namespace {

// One piece of work a task hands to the main thread.
struct HandOff {
    enum class State { waiting, running, done, dropped };
    std::function<void()> work;
    State state = State::waiting;
    std::exception_ptr error;
};

}  // namespace

AITaskRunner::AITaskRunner(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
}

AITaskRunner::~AITaskRunner() {
    cancelAll(kQuitWait);
    std::lock_guard g(shared_->lock);
    shared_->owner = nullptr;
}

void AITaskRunner::start(AIService::Environment env, AITask task, int64_t noteId, std::optional<std::string> input,
                         Done done) {
    const uint64_t id = ++nextId_;
    {
        std::lock_guard g(shared_->lock);
        ++shared_->active;
    }
    std::shared_ptr<Shared> shared = shared_;
    std::jthread thread([shared, env = std::move(env), task, noteId, input = std::move(input), id](
                            std::stop_token stop) mutable {
        // Runs `work` on the main thread and waits for it. A stop before the
        // main thread took it up drops it: the main thread may be the one
        // waiting for this task to end.
        env.onMain = [shared, stop](const std::function<void()>& work) {
            auto handOff = std::make_shared<HandOff>();
            handOff->work = work;
            std::unique_lock g(shared->lock);
            if (stop.stop_requested() || !shared->owner) throw TaskCancelled();
            QMetaObject::invokeMethod(
                shared->owner,
                [shared, handOff] {
                    {
                        std::lock_guard g(shared->lock);
                        if (handOff->state != HandOff::State::waiting) return;
                        handOff->state = HandOff::State::running;
                    }
                    try {
                        handOff->work();
                    } catch (...) {
                        handOff->error = std::current_exception();
                    }
                    {
                        std::lock_guard g(shared->lock);
                        handOff->state = HandOff::State::done;
                    }
                    shared->changed.notify_all();
                },
                Qt::QueuedConnection);
            shared->changed.wait(g, stop, [&] { return handOff->state == HandOff::State::done; });
            if (handOff->state == HandOff::State::waiting) {
                handOff->state = HandOff::State::dropped;
                throw TaskCancelled();
            }
            // Begun on the main thread: it ends there.
            shared->changed.wait(g, [&] { return handOff->state == HandOff::State::done; });
            if (handOff->error) std::rethrow_exception(handOff->error);
        };
        bool cancelled = false;
        std::exception_ptr error;
        try {
            (void)AIService::run(env, task, noteId, input, stop);
        } catch (const TaskCancelled&) {
            cancelled = true;
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard g(shared->lock);
        --shared->active;
        if (AITaskRunner* owner = shared->owner) {
            QMetaObject::invokeMethod(
                owner, [owner, id, cancelled, error] { owner->ended(id, cancelled, error); }, Qt::QueuedConnection);
        }
        shared->changed.notify_all();
    });
    tasks_.emplace(id, Task{std::move(thread), std::move(done)});
}

void AITaskRunner::ended(uint64_t id, bool cancelled, std::exception_ptr error) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;  // already given up by cancelAll
    Done done = std::move(it->second.done);
    it->second.thread.join();  // it has only its last return left
    tasks_.erase(it);
    if (!cancelled && done) done(error);
}

bool AITaskRunner::cancelAll(std::chrono::milliseconds limit) {
    for (auto& [id, task] : tasks_) task.thread.request_stop();
    bool allEnded = false;
    {
        std::unique_lock g(shared_->lock);
        allEnded = shared_->changed.wait_for(g, limit, [&] { return shared_->active == 0; });
    }
    for (auto& [id, task] : tasks_) {
        if (allEnded) task.thread.join();
        else task.thread.detach();
    }
    tasks_.clear();
    return allEnded;
}

}  // namespace quorilo::study
