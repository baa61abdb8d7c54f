// AI tasks off the main thread and their cancellation: a model request in flight
// is aborted, a hand-off to the main thread that has not begun is dropped, and
// cancelling every task (the quit) ends within its bound with nothing stored.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_chat_server.h"
#include "library/library.h"
#include "stt/transcript.h"
#include "study/ai_service.h"
#include "study/ai_task_runner.h"
#include "study/study_store.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

using namespace quorilo;
using namespace quorilo::study;
using namespace std::chrono_literals;
using quorilo::study::testing::FakeChatServer;
using quorilo::test::ScratchDir;
using quorilo::test::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

// Holds the model server's answer until released (at most a minute, like a
// slow model); released at the latest when the test ends.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    void wait() {
        std::unique_lock g(lock);
        opened.wait_for(g, 60s, [&] { return open; });
    }
    void release() {
        std::lock_guard g(lock);
        open = true;
        opened.notify_all();
    }
};

// A model server that answers "- a point" once the gate opens.
struct SlowModel {
    Gate gate;
    FakeChatServer server{[this](const FakeChatServer::Request&) {
        gate.wait();
        return FakeChatServer::Reply{200, "- a point"};
    }};
    struct Release {
        Gate& gate;
        ~Release() { gate.release(); }  // before the server joins its threads
    } release{gate};
    std::shared_ptr<ChatEndpointModel> model = std::make_shared<ChatEndpointModel>(server.endpoint());
    bool asked() const { return !server.requests().empty(); }
};

struct Bench {
    ScratchDir dir;
    library::Paths paths{dir / "data", dir / "tmp"};
    library::Library lib{paths};
    StudyStore store{dir / "data"};
    AITaskRunner runner;

    Bench() {
        test::coreApp();
        stt::Transcript t;
        t.segments.push_back(stt::Segment{0, 0.0, 4.0, "We review the budget on Friday.", {}, {}, {}});
        test::writeFile(paths.transcriptFile(7), stt::encodeTranscript(t));
    }
    AIService::Environment env(std::shared_ptr<LanguageModel> model) {
        AIService::Environment e;
        e.transcript = [this](int64_t id) { return lib.transcript(id); };
        e.resultFile = [this](int64_t id) { return paths.aiFile(id); };
        e.saveAI = [this](int64_t id, const library::AIResults& r) { lib.saveAI(id, r); };
        e.study = &store;
        e.model = std::move(model);
        return e;
    }
    bool stored() { return std::filesystem::exists(paths.aiFile(7)); }
};

// The milliseconds `f` took.
template <typename F>
long long timed(F&& f) {
    const auto start = Clock::now();
    f();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(AITaskCancellation, AStopAbortsTheRequestInFlightAndPreventsTheNext) {
    SlowModel slow;
    std::stop_source stop;
    std::atomic<bool> cancelled{false};
    std::thread asking([&] {
        try {
            (void)slow.model->respond("i", "p", stop.get_token());
        } catch (const TaskCancelled&) {
            cancelled = true;
        }
    });
    ASSERT_TRUE(waitUntil([&] { return slow.asked(); }));
    const auto took = timed([&] {
        stop.request_stop();
        asking.join();
    });
    EXPECT_TRUE(cancelled);
    EXPECT_LT(took, 3000) << "the request went on after its stop";

    // A task whose stop came before its next request makes no more requests.
    EXPECT_THROW(AIService::llm(*slow.model, AITask::summary, "text", std::nullopt, stop.get_token()), TaskCancelled);
    EXPECT_EQ(slow.server.requests().size(), 1u);
}

TEST(AITaskCancellation, TasksRunOffTheMainThreadAndReportTheirEnd) {
    Bench b;
    SlowModel slow;
    slow.gate.release();
    std::optional<std::exception_ptr> done;
    b.runner.start(b.env(slow.model), AITask::summary, 7, std::nullopt, [&](std::exception_ptr e) { done = e; });
    ASSERT_TRUE(waitUntil([&] { return done.has_value(); }));
    EXPECT_EQ(*done, nullptr);
    EXPECT_TRUE(b.stored());
    EXPECT_EQ(b.runner.running(), 0);

    // A failure reaches the caller as what was thrown.
    done.reset();
    b.runner.start(b.env(slow.model), AITask::summary, 8, std::nullopt, [&](std::exception_ptr e) { done = e; });
    ASSERT_TRUE(waitUntil([&] { return done.has_value(); }));
    ASSERT_NE(*done, nullptr);
    EXPECT_THROW(std::rethrow_exception(*done), AIService::Failure);
}

TEST(AITaskCancellation, CancellingDuringAModelRequestEndsTheTaskWithinTheBoundStoringNothing) {
    Bench b;
    SlowModel slow;
    bool reported = false;
    b.runner.start(b.env(slow.model), AITask::flashcards, 7, std::nullopt, [&](std::exception_ptr) { reported = true; });
    ASSERT_TRUE(waitUntil([&] { return slow.asked(); }));
    bool ended = false;
    const auto took = timed([&] { ended = b.runner.cancelAll(AITaskRunner::kQuitWait); });
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(b.runner.running(), 0);
    test::spin(100ms);
    EXPECT_FALSE(reported) << "a cancelled task is not reported";
    EXPECT_FALSE(b.stored());
    EXPECT_TRUE(b.store.data().cards.empty()) << "the cards of a cancelled task went into the study store";
    EXPECT_FALSE(std::filesystem::exists(b.store.file()));
}

TEST(AITaskCancellation, AHandOffWaitingForTheMainThreadIsDroppedWhenTheMainThreadCancels) {
    // The main thread cancels without turning its event loop: a task whose
    // result waits to be stored there must not hold the cancel up, and its
    // queued hand-off does nothing when the loop turns later.
    struct HeldModel : LanguageModel {
        Gate gate;
        std::atomic<bool> asked{false}, answered{false};
        bool isAvailable() const override { return true; }
        std::string respond(const std::string&, const std::string&, std::stop_token) override {
            asked = true;
            gate.wait();
            answered = true;
            return "- a point";
        }
    };
    Bench b;
    auto model = std::make_shared<HeldModel>();
    b.runner.start(b.env(model), AITask::summary, 7, std::nullopt, [](std::exception_ptr) {});
    ASSERT_TRUE(waitUntil([&] { return model->asked.load(); }));  // the transcript was read on the main thread
    // From here the loop does not turn: the answer comes, the result waits for the main thread.
    model->gate.release();
    while (!model->answered) std::this_thread::yield();
    // Whether the hand-off is queued yet or not, the outcome is the same; a
    // moment lets it be queued, the case that would hang the quit.
    std::this_thread::sleep_for(50ms);
    bool ended = false;
    const auto took = timed([&] { ended = b.runner.cancelAll(AITaskRunner::kQuitWait); });
    EXPECT_TRUE(ended);
    EXPECT_LT(took, 1000);
    test::spin(200ms);
    EXPECT_FALSE(b.stored());
}
