// The shared sound-server connection against a daemon of the test's own: work
// posted and called on the loop's thread, server events, and the connection
// lost and made again when the daemon is killed and restarted.
#include <gtest/gtest.h>
#include <pulse/subscribe.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "audio/pulse_context.h"
#include "support/private_pulse.h"

namespace quorilo::audio {
namespace {

using namespace std::chrono_literals;

// The predicate is tested before the deadline, so a condition that already holds returns at once,
// without a sleep. It runs on the test's thread while the loop's thread may be writing, so what it
// reads must be atomic or locked.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(PulseContext, RunsPostedAndCalledWorkOnItsThreadWithTheContext) {
    test::PrivatePulse pulse;
    PulseContext ctx(pulse.server());
    ASSERT_TRUE(ctx.waitConnected(10s));
    EXPECT_NE(ctx.clientIndex(), PA_INVALID_INDEX);

    // These are atomic because the work writes them on the loop's thread and the test reads them
    // on its own.
    std::atomic<bool> onLoop{false}, hadContext{false};
    ASSERT_TRUE(ctx.call(
        [&](pa_context* c, std::function<void()> done) {
            onLoop = pa_threaded_mainloop_in_thread(ctx.loop());
            hadContext = c != nullptr && pa_context_get_state(c) == PA_CONTEXT_READY;
            // The flags are set before done, since the test reads them as soon as the call
            // returns.
            done();
        },
        5s));
    EXPECT_TRUE(onLoop);
    EXPECT_TRUE(hadContext);

    // Posted work runs in order.
    std::mutex lock;
    std::vector<int> order;
    // The index is captured by value because the loop variable moves on before the work need have
    // run. The lock and the vector are captured by reference, so the test must outlast the work.
    for (int i = 0; i < 50; ++i)
        ctx.post([&, i](pa_context*) {
            std::lock_guard g(lock);
            order.push_back(i);
        });
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard g(lock);
        return order.size() == 50;
    }));
    // All 50 pushes have been seen under the lock and nothing more is posted, so the vector can be
    // read without it.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(PulseContext, TellsListenersOfNewPlaybackStreamsUntilRemoved) {
    test::PrivatePulse pulse;
    PulseContext ctx(pulse.server());
    ASSERT_TRUE(ctx.waitConnected(10s));
    std::atomic<int> newSinkInputs{0};
    // An event packs a facility and an operation into one value, so each is masked out and
    // compared. PA_SUBSCRIPTION_EVENT_NEW is zero and could not be found by testing a bit.
    const auto id = ctx.addSubscriptionListener([&](pa_subscription_event_type_t e, uint32_t) {
        if ((e & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT &&
            (e & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW)
            ++newSinkInputs;
    });
    {
        test::ChildProcess player(pulse.spawn({"pacat", "--playback", "/dev/zero"}, {}));
        ASSERT_TRUE(waitFor([&] { return newSinkInputs == 1; }));
    }
    ctx.removeListener(id);
    test::ChildProcess player(pulse.spawn({"pacat", "--playback", "/dev/zero"}, {}));
    ASSERT_TRUE(pulse.run({"sh", "-c", "until pactl list short sink-inputs | grep -q .; do sleep 0.05; done"}));
    // An event that must not come cannot be waited for, so a late one gets 200 ms to raise the
    // count to 2.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(newSinkInputs, 1);
}

TEST(PulseContext, LosesTheServerAndConnectsAgainWhenItComesBack) {
    test::PrivatePulse pulse;
    PulseContext ctx(pulse.server());
    std::mutex lock;
    std::vector<bool> changes;
    ctx.addConnectionListener([&](bool up) {
        std::lock_guard g(lock);
        changes.push_back(up);
    });
    ASSERT_TRUE(ctx.waitConnected(10s));
    const auto firstGeneration = ctx.generation();

    pulse.kill();
    // Until the loss is noticed, the work below could still be handed the old context.
    ASSERT_TRUE(waitFor([&] { return !ctx.connected(); }));
    // Without a server, work still runs, told there is no context.
    std::atomic<int> nulls{0};
    ASSERT_TRUE(ctx.call(
        [&](pa_context* c, std::function<void()> done) {
            if (!c) ++nulls;
            done();
        },
        5s));
    EXPECT_EQ(nulls, 1);

    pulse.start();
    ASSERT_TRUE(ctx.waitConnected(15s));
    // Being connected does not tell a new connection from the old one; a higher generation does.
    EXPECT_GT(ctx.generation(), firstGeneration);
    // The context is up before its listeners are told: wait for the telling.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard g(lock);
        return changes.size() >= 3;
    }));
    std::lock_guard g(lock);
    // The whole history is compared, so a repeated false from failed attempts to reconnect would
    // fail here.
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
}

TEST(PulseContext, NoServerAnswersWorkAtOnceWithoutAContext) {
    PulseContext ctx("unix:/nonexistent/quorilo/native");
    std::atomic<bool> gotNull{false};
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(ctx.call(
        [&](pa_context* c, std::function<void()> done) {
            gotNull = c == nullptr;
            done();
        },
        5s));
    EXPECT_TRUE(gotNull);
    // The limit is well under the 5 s given to the call, so an answer that came only by timing out
    // would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    EXPECT_FALSE(ctx.connected());
}

}  // namespace
}  // namespace quorilo::audio
