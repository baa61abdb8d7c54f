#include "capture/sink_latency_hold.h"

#include <pulse/stream.h>
#include <pulse/subscribe.h>

#include <cstring>

#include "capture/pulse_source_probe.h"

namespace quorilo::capture {

// Sound-server thread only, apart from the atomic.
struct SinkLatencyHold::State : std::enable_shared_from_this<SinkLatencyHold::State> {
    explicit State(audio::PulseContext& c) : context(c) {}

    audio::PulseContext& context;
    bool wanted = false;
    pa_stream* stream = nullptr;
    std::string heldSink;  // the sink whose monitor `stream` is on
    std::function<void()> ready;
    std::atomic<bool> inPlace{false};
    audio::PulseContext::ListenerId connection = 0, events = 0;

    void tellReady() {
        if (auto r = std::move(ready)) {
            ready = nullptr;
            r();
        }
    }

    // Holds the default sink, letting go of any other. `unless`: a sink whose
    // hold just ended, not taken again while it is still the default (it may be
    // going away; the server's next change brings the new default).
    void follow(pa_context* c, const std::string& unless = {}) {
        if (!wanted || !c) return tellReady();
        defaultSink(c, [self = shared_from_this(), c, unless](std::optional<PulseDevice> sink) {
            if (!self->wanted) return self->tellReady();
            if (!sink || sink->monitorSource.empty() || sink->name == unless) {
                self->close();
                return self->tellReady();
            }
            if (self->stream && self->heldSink == sink->name) return;
            self->close();
            self->connect(c, *sink);
        });
    }

    void connect(pa_context* c, const PulseDevice& sink) {
        // The format is the server's business: no audio flows, only the request counts.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
        stream = pa_stream_new(c, "Recording latency", &spec, nullptr);
        if (!stream) return tellReady();
        heldSink = sink.name;
        pa_stream_set_state_callback(
            stream, [](pa_stream*, void* data) { static_cast<State*>(data)->onState(); }, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = pa_usec_to_bytes(std::chrono::microseconds(kLatency).count(), &spec);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, sink.monitorSource.c_str(), &attr, flags) < 0) {
            close();
            tellReady();
        }
    }

    void onState() {
        const auto st = pa_stream_get_state(stream);
        if (st == PA_STREAM_READY) {
            inPlace = true;
            return tellReady();
        }
        if (st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED) return;
        // The sink went away (or the connection broke: held again on the next one).
        const std::string lost = heldSink;
        close();
        tellReady();
        if (context.connected())
            context.post([self = shared_from_this(), lost](pa_context* c) { self->follow(c, lost); });
    }

    void close() {
        inPlace = false;
        heldSink.clear();
        if (!stream) return;
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
};

SinkLatencyHold::SinkLatencyHold(audio::PulseContext& context)
    : context_(context), state_(std::make_shared<State>(context)) {
    std::weak_ptr<State> weak = state_;
    state_->connection = context_.addConnectionListener([weak](bool up) {
        auto self = weak.lock();
        if (!self) return;
        if (!up) return self->close();
        self->context.post([self](pa_context* c) { self->follow(c); });
    });
    // A new default output (a server change), or a sink gone: the default is held again.
    state_->events = context_.addSubscriptionListener([weak](pa_subscription_event_type_t e, uint32_t) {
        auto self = weak.lock();
        if (!self || !self->wanted) return;
        const auto facility = e & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto type = e & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility != PA_SUBSCRIPTION_EVENT_SERVER &&
            !(facility == PA_SUBSCRIPTION_EVENT_SINK && type == PA_SUBSCRIPTION_EVENT_REMOVE))
            return;
        self->context.post([self](pa_context* c) { self->follow(c); });
    });
}

SinkLatencyHold::~SinkLatencyHold() {
    context_.removeListener(state_->connection);
    context_.removeListener(state_->events);
    release();
}

void SinkLatencyHold::engage(std::function<void()> ready) {
    context_.post([st = state_, ready = std::move(ready)](pa_context* c) mutable {
        if (st->wanted) {
            if (ready) ready();
            return;
        }
        st->wanted = true;
        st->ready = std::move(ready);
        st->follow(c);
    });
}

void SinkLatencyHold::release() {
    context_.post([st = state_](pa_context*) {
        st->wanted = false;
        st->close();
        st->tellReady();
    });
}

bool SinkLatencyHold::inPlace() const { return state_->inPlace; }

}  // namespace quorilo::capture
