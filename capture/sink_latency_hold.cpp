#include "capture/sink_latency_hold.h"

#include <pulse/stream.h>

#include <cstring>

#include "capture/pulse_source_probe.h"

namespace quorilo::capture {

// Sound-server thread only, apart from the atomic.
struct SinkLatencyHold::State : std::enable_shared_from_this<SinkLatencyHold::State> {
    explicit State(audio::PulseContext& c) : context(c) {}

    audio::PulseContext& context;
    bool wanted = false;
    std::string monitor;  // empty: the default sink's
    pa_stream* stream = nullptr;
    std::function<void()> ready;
    std::atomic<bool> inPlace{false};
    audio::PulseContext::ListenerId connection = 0;

    void tellReady() {
        if (auto r = std::move(ready)) {
            ready = nullptr;
            r();
        }
    }

    void open(pa_context* c) {
        if (!wanted || stream) return tellReady();
        if (!c) return tellReady();
        if (monitor.empty()) {
            defaultSink(c, [self = shared_from_this(), c](std::optional<PulseDevice> sink) {
                if (!self->wanted || self->stream || !sink || sink->monitorSource.empty()) return self->tellReady();
                self->connect(c, sink->monitorSource);
            });
            return;
        }
        connect(c, monitor);
    }

    void connect(pa_context* c, const std::string& source) {
        // The format is the server's business: no audio flows, only the request counts.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
        stream = pa_stream_new(c, "Recording latency", &spec, nullptr);
        if (!stream) return tellReady();
        pa_stream_set_state_callback(
            stream, [](pa_stream*, void* data) { static_cast<State*>(data)->onState(); }, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = pa_usec_to_bytes(std::chrono::microseconds(kLatency).count(), &spec);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(stream, source.c_str(), &attr, flags) < 0) close();
    }

    void onState() {
        const auto st = pa_stream_get_state(stream);
        if (st == PA_STREAM_READY) {
            inPlace = true;
            return tellReady();
        }
        // The sink went away or the connection broke: held again on the next connection.
        if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) close();
    }

    void close() {
        inPlace = false;
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        tellReady();
    }
};

SinkLatencyHold::SinkLatencyHold(audio::PulseContext& context)
    : context_(context), state_(std::make_shared<State>(context)) {
    std::weak_ptr<State> weak = state_;
    state_->connection = context_.addConnectionListener([weak](bool up) {
        auto self = weak.lock();
        if (!self) return;
        if (!up) return self->close();
        self->context.post([self](pa_context* c) { self->open(c); });
    });
}

SinkLatencyHold::~SinkLatencyHold() {
    context_.removeListener(state_->connection);
    release();
}

void SinkLatencyHold::engage(std::function<void()> ready, std::string monitor) {
    context_.post([st = state_, ready = std::move(ready), monitor = std::move(monitor)](pa_context* c) mutable {
        if (st->wanted) {
            if (ready) ready();
            return;
        }
        st->wanted = true;
        st->monitor = std::move(monitor);
        st->ready = std::move(ready);
        st->open(c);
    });
}

void SinkLatencyHold::release() {
    context_.post([st = state_](pa_context*) {
        st->wanted = false;
        st->close();
    });
}

bool SinkLatencyHold::inPlace() const { return state_->inPlace; }

}  // namespace quorilo::capture
