#pragma once
// When a test client is heard. An idle null sink renders up to two seconds of
// silence ahead of the clock, so a client that connects to a fresh sink is heard
// only once that silence has played out; a test that records what is played and
// starts measuring before then measures the silence. These waits ask the server
// itself (its own introspection, no output parsing) until the client's stream is
// played out as it comes.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace quorilo::test {

// How far past its configured latency a sink that plays out as it renders may
// have rendered ahead (its render steps).
inline constexpr pa_usec_t kRenderSlack = 50'000;

namespace detail {

// A blocking connection to the server for the few queries a wait makes.
class Introspection {
public:
    explicit Introspection(const std::string& server) {
        loop_ = pa_mainloop_new();
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "test playout probe");
        if (pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
        for (;;) {
            const auto state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) {
                ready_ = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || pa_mainloop_iterate(loop_, 1, nullptr) < 0) return;
        }
    }
    ~Introspection() {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_mainloop_free(loop_);
    }
    Introspection(const Introspection&) = delete;
    Introspection& operator=(const Introspection&) = delete;

    bool ready() const { return ready_; }

    // The sink that an uncorked playback stream of process `pid` plays on.
    std::optional<uint32_t> sinkPlayingFor(pid_t pid) {
        struct Query {
            pid_t pid;
            std::optional<uint32_t> sink;
        } q{pid, std::nullopt};
        run(pa_context_get_sink_input_info_list(
            context_,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                auto& q = *static_cast<Query*>(data);
                if (eol || !info || info->corked) return;
                const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
                if (pid && std::atol(pid) == q.pid) q.sink = info->sink;
            },
            &q));
        return q.sink;
    }

    // True when the sink has taken up a latency of at most `latency` and renders
    // no further ahead than that: the silence it rendered further ahead while it
    // was idle has played out.
    bool playsOut(pa_usec_t latency, const std::function<pa_operation*(pa_sink_info_cb_t, void*)>& query) {
        struct Query {
            pa_usec_t latency;
            bool out;
        } q{latency, false};
        run(query(
            [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                auto& q = *static_cast<Query*>(data);
                if (!eol && info)
                    q.out = info->configured_latency <= q.latency && info->latency <= info->configured_latency + kRenderSlack;
            },
            &q));
        return q.out;
    }

    pa_context* context() { return context_; }

private:
    void run(pa_operation* op) {
        if (!op) return;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
            if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) break;
        pa_operation_unref(op);
    }

    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
};

template <class Pred>
bool pollUntil(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace detail

// Waits until process `pid` plays a stream that asked for `latency` and its sink
// plays out as it renders: from then on that stream is heard as it plays. False
// after `timeout`.
inline bool waitUntilHeard(const std::string& server, pid_t pid, std::chrono::milliseconds latency,
                           std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    detail::Introspection pulse(server);
    const auto usec = static_cast<pa_usec_t>(std::chrono::microseconds(latency).count());
    return pulse.ready() && detail::pollUntil(
                                [&] {
                                    const auto sink = pulse.sinkPlayingFor(pid);
                                    return sink && pulse.playsOut(usec, [&](pa_sink_info_cb_t cb, void* data) {
                                               return pa_context_get_sink_info_by_index(pulse.context(), *sink, cb, data);
                                           });
                                },
                                timeout);
}

// Waits until the sink named `sink` plays out as it renders for a client that
// asked for `latency` (e.g. a recording of its monitor): a stream that starts on
// it from then on is heard at once. False after `timeout`.
inline bool waitUntilPlayedOut(const std::string& server, const std::string& sink, std::chrono::milliseconds latency,
                               std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    detail::Introspection pulse(server);
    const auto usec = static_cast<pa_usec_t>(std::chrono::microseconds(latency).count());
    return pulse.ready() && detail::pollUntil(
                                [&] {
                                    return pulse.playsOut(usec, [&](pa_sink_info_cb_t cb, void* data) {
                                        return pa_context_get_sink_info_by_name(pulse.context(), sink.c_str(), cb, data);
                                    });
                                },
                                timeout);
}

}  // namespace quorilo::test
