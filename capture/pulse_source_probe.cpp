/*
 * Looks up a default device in two asynchronous steps: the server info gives its name, then a
 * query by that name gives its details. Each step keeps its state on the heap and frees it when
 * its operation leaves the running state, which also happens on cancellation. The completion moves
 * from the first step to the second, so it is called once on either path.
 */
#include "capture/pulse_source_probe.h"

#include <pulse/introspect.h>

#include <memory>

namespace quorilo::capture {

namespace {

using Done = std::function<void(std::optional<PulseDevice>)>;

// Owns the completion while a request runs; a request cancelled by a broken
// connection answers none.
struct Request {
    Done done;
    std::optional<PulseDevice> found;
    bool answered = false;
    void answer() {
        if (answered) return;
        answered = true;
        done(std::move(found));
    }
};

void watch(pa_operation* op, Request* r) {
    // No operation means no state callback will ever come, so the request is answered and freed
    // here.
    if (!op) {
        r->answer();
        delete r;
        return;
    }
    pa_operation_set_state_callback(
        op,
        [](pa_operation* o, void* data) {
            auto* r = static_cast<Request*>(data);
            if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) return;
            // The info callback has run by now if the device exists; otherwise found is still
            // empty and the answer is none.
            r->answer();
            delete r;
        },
        r);
    pa_operation_unref(op);
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    // A lookup by name brings at most one entry, then a call with eol set; a failure sets eol too.
    // The strings in info last only for this call, so they are copied.
    if (eol || !info) return;
    auto* r = static_cast<Request*>(data);
    r->found = PulseDevice{info->name, info->index, static_cast<int>(info->sample_spec.rate),
                           info->sample_spec.channels, {}, info->monitor_of_sink != PA_INVALID_INDEX,
                           info->channel_map};
}

void onSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol || !info) return;
    auto* r = static_cast<Request*>(data);
    r->found = PulseDevice{info->name, info->index, static_cast<int>(info->sample_spec.rate),
                           info->sample_spec.channels, info->monitor_source_name ? info->monitor_source_name : "",
                           false, info->channel_map};
}

// The server's default device name, then the device itself.
void byDefault(pa_context* context, bool sink, Done done) {
    // Here done runs before the function returns, so callers must be ready for an immediate
    // answer.
    if (!context) return done(std::nullopt);
    struct Lookup {
        bool sink;
        Done done;
    };
    auto* lookup = new Lookup{sink, std::move(done)};
    pa_operation* op = pa_context_get_server_info(
        context,
        [](pa_context* c, const pa_server_info* info, void* data) {
            auto* l = static_cast<Lookup*>(data);
            Done done = std::move(l->done);
            // A moved-from std::function is in an unspecified state. Clearing it lets the state
            // callback below see that the completion was passed on. The lookup itself is not freed
            // here because that callback still uses it.
            l->done = nullptr;
            const char* name = info ? (l->sink ? info->default_sink_name : info->default_source_name) : nullptr;
            if (!name || !*name) return done(std::nullopt);
            auto* r = new Request{std::move(done)};
            watch(l->sink ? pa_context_get_sink_info_by_name(c, name, onSink, r)
                          : pa_context_get_source_info_by_name(c, name, onSource, r),
                  r);
        },
        lookup);
    if (!op) {
        std::unique_ptr<Lookup> l(lookup);
        return l->done(std::nullopt);
    }
    // Ends the lookup once the request is over; one cancelled by a broken
    // connection never called back and answers none.
    pa_operation_set_state_callback(
        op,
        [](pa_operation* o, void* data) {
            if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) return;
            std::unique_ptr<Lookup> l(static_cast<Lookup*>(data));
            if (l->done) l->done(std::nullopt);
        },
        lookup);
    pa_operation_unref(op);
}

}  // namespace

void defaultSource(pa_context* context, Done done) { byDefault(context, false, std::move(done)); }
void defaultSink(pa_context* context, Done done) { byDefault(context, true, std::move(done)); }

}  // namespace quorilo::capture
