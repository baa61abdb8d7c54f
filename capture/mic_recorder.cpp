#include "capture/mic_recorder.h"

#include <pulse/error.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>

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
// capture thread. The stream and `block` belong to the sound-server thread; the
// writer to the capture thread; the queue is handed over under `lock`.
struct MicRecorder::State {
    explicit State(audio::PulseContext& c) : context(c) {}

    audio::PulseContext& context;
    std::unique_ptr<CaptureWriter> writer;
    pa_stream* stream = nullptr;
    int channels = 0;
    std::vector<float> block;
    Started started;
    bool ready = false;
    bool stopping = false;
    std::function<void(std::exception_ptr)> onFailure;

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

    // Channel 0 of what the server has for us, in blocks of kBufferFrames.
    void read() {
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels);
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
            const size_t frames = bytes / frameBytes;
            const auto* samples = static_cast<const float*>(data);
            for (size_t i = 0; i < frames; ++i) {
                // A hole in the stream (no data) is silence, so the file keeps its timing.
                block.push_back(samples ? samples[i * static_cast<size_t>(channels)] : 0.0f);
                if (block.size() == kBufferFrames) {
                    enqueue(std::move(block));
                    block = {};
                    block.reserve(kBufferFrames);
                }
            }
            pa_stream_drop(stream);
        }
    }

    void onState() {
        const auto state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY && !ready) {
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

    // On the sound-server thread: no more audio arrives after this.
    void disconnect() {
        stopping = true;
        if (stream) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (!block.empty()) enqueue(std::move(block));
        block = {};
        report(std::make_exception_ptr(std::runtime_error("stopped before it started")));
    }
};

MicRecorder::MicRecorder(audio::PulseContext& context, bool echoCancel)
    : context_(context), echoCancel_(echoCancel), state_(std::make_shared<State>(context)) {}

MicRecorder::~MicRecorder() { stop(); }

void MicRecorder::start(const std::filesystem::path& file, Started started) {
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

void MicRecorder::stop() {
    State& st = *state_;
    context_.call(
        [st = state_](pa_context*, std::function<void()> done) {
            st->disconnect();
            done();
        },
        std::chrono::seconds(5));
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
