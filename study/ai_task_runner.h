#pragma once
// Runs AI tasks off the main thread, each on a thread of its own, and reports
// their end on the main thread. Every task can be cancelled: the stop reaches
// the model request in flight (it is aborted) and the task's hand-offs to the
// main thread (one that has not begun is dropped), so the quit cancels them all
// and waits a bounded time before the stores they write go away. A task still
// running after that bound is left to end on its own; it can no longer reach
// the main thread. Used on the main thread.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "study/ai_runner.h"

namespace quorilo::study {

class AITaskRunner : public QObject {
    Q_OBJECT
public:
    // How long the quit waits for cancelled tasks: a request in flight notices
    // its stop within about a second.
    static constexpr std::chrono::milliseconds kQuitWait{2000};

    // Called on the main thread when a task has ended: a null error when its
    // result is stored, else what it threw (AIService::Failure, a model error,
    // AIService::StoreError). A cancelled task is not reported.
    using Done = std::function<void(std::exception_ptr error)>;

    explicit AITaskRunner(QObject* parent = nullptr);
    // Cancels the tasks still running and waits for them (kQuitWait at most).
    ~AITaskRunner() override;
    AITaskRunner(const AITaskRunner&) = delete;
    AITaskRunner& operator=(const AITaskRunner&) = delete;

    // AIService::run on a new thread, its library and study work carried to
    // the main thread through this runner (env.onMain is replaced).
    void start(AIService::Environment env, AITask task, int64_t noteId, std::optional<std::string> input, Done done);
    // Asks every running task to stop and waits until all have ended or the
    // limit is over; false when some still ran then. Later tasks start as usual.
    bool cancelAll(std::chrono::milliseconds limit);
    // Tasks started whose end has not been reported yet.
    int running() const { return static_cast<int>(tasks_.size()); }

private:
    struct Shared;
    struct Task {
        std::jthread thread;
        Done done;
    };
    void ended(uint64_t id, bool cancelled, std::exception_ptr error);

    std::shared_ptr<Shared> shared_;
    std::map<uint64_t, Task> tasks_;
    uint64_t nextId_ = 0;
};

}  // namespace quorilo::study
