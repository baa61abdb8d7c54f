#include "capture/mic_recorder.h"

#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "capture/capture_error.h"
#include "capture/capture_writer.h"
#include "capture/pulse_source_probe.h"

namespace quorilo::capture {

namespace {
std::exception_ptr noMicrophone() { return std::make_exception_ptr(CaptureError(CaptureError::Kind::noMicrophone)); }
}  // namespace

// Shared by the recorder, its stream's callbacks (sound-server thread) and its
// capture thread. The stream belongs to the sound-server thread; the placing of
// audio (`block`, `held`, `written`) to whoever holds `placing` (the server
// thread, or a stop that gave up waiting for it); the writer to the capture
// thread; the queue is handed over under `lock`.
struct MicRecorder::State {
    explicit State(audio::PulseContext& c) : context(c) {}

    using SteadyClock = std::chrono::steady_clock;
    // How far the input may fall behind the wall clock before the gap is filled
    // with silence (a source that stalled); less is delivery jitter, which the
    // audio that follows makes up.
    static constexpr std::chrono::milliseconds kResync{200};
    static constexpr std::chrono::milliseconds kSettle{250};

    audio::PulseContext& context;
    std::unique_ptr<CaptureWriter> writer;
    pa_stream* stream = nullptr;
    int channels = 0;
    std::atomic<int> rate{0};
    SteadyClock::time_point t0;  // the file's first sample
    int64_t written = 0;         // frames placed so far (queued or in `block`)
    bool placed = false;         // the first audio has been placed
    bool closed = false;         // disconnect() has ended the file
    std::atomic<int64_t> endFrame{INT64_MAX};  // endAt(): nothing is kept from here on
    bool holding = false;        // audio after a gap is held until it settles
    int64_t heldSince = 0, heldUntil = 0;  // when the held audio began and last grew
    std::vector<float> held;
    std::vector<float> block;
    Started started;
    bool ready = false;
    bool stopping = false;
    std::function<void(std::exception_ptr)> onFailure;

    std::mutex placing;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::vector<float>> queue;
    bool closing = false;
    std::thread thread;

    void report(std::exception_ptr error) {
        if (auto s = std::move(started)) {
            started = nullptr;
            s(error);
        }
    }

    void enqueue(std::vector<float> frames) {
        {
            std::lock_guard g(lock);
            queue.push_back(std::move(frames));
        }
        wake.notify_one();
    }

    int64_t position(SteadyClock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::microseconds>(t - t0).count() * rate / 1'000'000;
    }

    void push(float sample) {
        if (written >= endFrame.load(std::memory_order_relaxed)) return;
        block.push_back(sample);
        ++written;
        if (block.size() == kBufferFrames) {
            enqueue(std::move(block));
            block = {};
            block.reserve(kBufferFrames);
        }
    }

    // Silence up to `target`, so that what follows lands at its wall-clock place.
    void padTo(int64_t target) {
        target = std::min(target, endFrame.load(std::memory_order_relaxed));
        while (written < target) push(0.0f);
    }

    // Channel 0 of what the server has for us, in blocks of kBufferFrames, laid
    // on the recording's clock. The input starts at its moment (silence before
    // it), and one that stalled goes on at its moment after silence rather than
    // shifted. Audio that comes after a gap (the first, or after a stall) is
    // held for kSettle: what has arrived by then ends then, so a late burst that
    // still carries the gap's audio fills the gap instead of being pushed behind it.
    void read() {
        std::lock_guard g(placing);
        if (closed) {
            // The file was ended by a stop that could not wait for this thread.
            const void* data = nullptr;
            size_t bytes = 0;
            while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0)
                pa_stream_drop(stream);
            return;
        }
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels);
        const int64_t now = position(SteadyClock::now());
        size_t pending = pa_stream_readable_size(stream);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            pending = std::max(pending, bytes);
            const int64_t expected = now - static_cast<int64_t>(pending / frameBytes);
            pending -= bytes;
            if (!holding && (!placed || expected - written > frames(kResync))) {
                holding = true;
                heldSince = now;
            }
            if (holding) heldUntil = now;
            const size_t count = bytes / frameBytes;
            const auto* samples = static_cast<const float*>(data);
            // A hole in the stream (no data) is silence, so the file keeps its timing.
            for (size_t i = 0; i < count; ++i) {
                const float v = samples ? samples[i * static_cast<size_t>(channels)] : 0.0f;
                if (holding)
                    held.push_back(v);
                else
                    push(v);
            }
            pa_stream_drop(stream);
        }
        if (holding && now - heldSince >= frames(kSettle)) release(now);
    }

    // Places the held audio so that it ends at `now`, after silence if it starts
    // later than what is written (the first audio is placed exactly).
    void release(int64_t now) {
        const int64_t start = now - static_cast<int64_t>(held.size());
        if (!placed || start - written > frames(kResync)) padTo(start);
        placed = true;
        for (float v : held) push(v);
        held.clear();
        holding = false;
    }

    int64_t frames(std::chrono::milliseconds d) const {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count() * rate / 1'000'000;
    }

    void onState() {
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY && !ready) {
            std::lock_guard g(placing);
            if (closed) return;
            ready = true;
            thread = std::thread([this] { drain(); });
            return report(nullptr);
        }
        if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
        const int code = pa_context_errno(pa_stream_get_context(stream));
        if (!ready) return report(std::make_exception_ptr(std::runtime_error(pa_strerror(code))));
        if (stopping) return;
        stopping = true;
        if (onFailure) onFailure(std::make_exception_ptr(std::runtime_error(pa_strerror(code))));
    }

    // The capture thread: encodes and hands on each block in order.
    void drain() {
        for (;;) {
            std::vector<float> frames;
            {
                std::unique_lock g(lock);
                wake.wait(g, [&] { return closing || !queue.empty(); });
                if (queue.empty()) return;
                frames = std::move(queue.front());
                queue.pop_front();
            }
            writer->write(frames.data(), frames.size());
        }
    }

    void connect(pa_context* c, const PulseDevice& device, const std::filesystem::path& file, bool echoCancel,
                 CaptureWriter::Handoff handoff) {
        const int rate = library::M4AWriter::supportedRate(device.rate);
        try {
            writer = std::make_unique<CaptureWriter>(file, rate, 1, kBitRate, std::move(handoff));
        } catch (...) {
            return report(std::current_exception());
        }
        channels = device.channels;
        this->rate = rate;
        block.reserve(kBufferFrames);
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate), static_cast<uint8_t>(channels)};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Microphone");
        // The server's own echo canceller, where it has one (module-filter-apply).
        if (echoCancel) pa_proplist_sets(props, "filter.want", "echo-cancel");
        stream = pa_stream_new_with_proplist(c, "Microphone", &spec, &device.map, props);
        pa_proplist_free(props);
        if (!stream) return report(noMicrophone());
        pa_stream_set_state_callback(stream, [](pa_stream*, void* self) { static_cast<State*>(self)->onState(); }, this);
        pa_stream_set_read_callback(stream, [](pa_stream*, size_t, void* self) { static_cast<State*>(self)->read(); },
                                    this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = static_cast<uint32_t>(kBufferFrames * sizeof(float) * static_cast<size_t>(channels));
        if (pa_stream_connect_record(stream, device.name.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            onState();
    }

    // On the sound-server thread: no more audio arrives after this. The file
    // reaches `end` on the recording's clock (silence where the input had none).
    void disconnect(SteadyClock::time_point end) {
        stopping = true;
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        endFile(end);
        report(std::make_exception_ptr(std::runtime_error("stopped before it started")));
    }

    // The file reaches `end` on the recording's clock (silence where the input had
    // none), with what was held and the last partial block. Once only; also from a
    // stop that gave up waiting for the sound-server thread, so that what arrived
    // before the server hung is kept.
    void endFile(SteadyClock::time_point end) {
        std::lock_guard g(placing);
        if (ready && !closed) {
            if (holding) release(heldUntil);
            padTo(position(end));
        }
        closed = true;
        if (!block.empty()) enqueue(std::move(block));
        block = {};
    }
};

MicRecorder::MicRecorder(audio::PulseContext& context, bool echoCancel)
    : context_(context), echoCancel_(echoCancel), state_(std::make_shared<State>(context)) {}

MicRecorder::~MicRecorder() { stop(); }

void MicRecorder::start(const std::filesystem::path& file, Started started) {
    state_->t0 = origin.value_or(State::SteadyClock::now());
    state_->started = std::move(started);
    state_->onFailure = onFailure;
    context_.post([st = state_, file, echo = echoCancel_, handoff = onBuffer](pa_context* c) {
        if (!c || st->stopping) return st->report(noMicrophone());
        defaultSource(c, [st, c, file, echo, handoff](std::optional<PulseDevice> device) {
            if (st->stopping) return st->report(noMicrophone());
            if (!device || device->isMonitor || device->rate <= 0 || device->channels <= 0)
                return st->report(noMicrophone());
            st->connect(c, *device, file, echo, handoff);
        });
    });
}

void MicRecorder::endAt(std::chrono::steady_clock::time_point end) {
    // Before the input's format is known there is nothing to end.
    if (state_->rate > 0) state_->endFrame = std::max<int64_t>(state_->position(end), 0);
}

void MicRecorder::stop() {
    if (stopped_) return;
    stopped_ = true;
    State& st = *state_;
    const auto end = State::SteadyClock::now();
    const bool answered = context_.call(
        [st = state_, end](pa_context*, std::function<void()> done) {
            st->disconnect(end);
            done();
        },
        std::chrono::seconds(5));
    // A hung server thread disconnects the stream whenever it runs again (the posted
    // call keeps the state alive until then); the file is ended here meanwhile.
    if (!answered) st.endFile(end);
    {
        std::lock_guard g(st.lock);
        st.closing = true;
    }
    st.wake.notify_one();
    if (st.thread.joinable()) st.thread.join();
    if (st.writer) st.writer->finish();
    st.writer.reset();
}

bool MicRecorder::hasInputDevice(audio::PulseContext& context, std::chrono::milliseconds timeout) {
    auto result = std::make_shared<std::atomic<bool>>(false);
    context.call(
        [result](pa_context* c, std::function<void()> done) {
            defaultSource(c, [result, done](std::optional<PulseDevice> device) {
                *result = device && !device->isMonitor && device->channels > 0;
                done();
            });
        },
        timeout);
    return *result;
}

}  // namespace quorilo::capture
