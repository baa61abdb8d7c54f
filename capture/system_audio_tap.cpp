#include "capture/system_audio_tap.h"

#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/peak_limiter.h"
#include "capture/audio_process_list.h"
#include "capture/capture_writer.h"
#include "capture/pulse_source_probe.h"
#include "capture/sink_latency_hold.h"

namespace quorilo::capture {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One playback stream's audio placed on the recording's timeline (frame positions).
struct Track {
    int64_t start = 0;         // position of samples.front()
    bool placed = false;
    // Placed by the reads so far, and nothing of it mixed yet: a later read that
    // came sooner after its sound may still move it earlier.
    bool settling = false;
    bool ended = false;
    std::deque<float> samples;  // interleaved
};

bool ownProcess(const pa_proplist* props) {
    const char* pid = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID);
    if (!pid) return false;
    long value = 0;
    auto [ptr, ec] = std::from_chars(pid, pid + std::strlen(pid), value);
    return ec == std::errc() && value == static_cast<long>(::getpid());
}

}  // namespace

struct SystemAudioTap::State : std::enable_shared_from_this<SystemAudioTap::State> {
    State(audio::PulseContext& c, TapSelection s) : context(c), selection(std::move(s)), hold(c) {}

    audio::PulseContext& context;
    TapSelection selection;
    // Keeps the sink from rendering ahead of what the monitor streams can catch
    // while they are being attached.
    SinkLatencyHold hold;
    std::function<bool()> attachGate;  // tests: attach only once it opens
    std::function<bool()> fileGate;    // tests: make the file only once it opens
    std::atomic<SteadyClock::rep> end{0};  // endAt(), 0: none
    Started started;
    std::function<void(std::exception_ptr)> onFailure;
    bool running = false;  // sound-server thread
    bool stopping = false;
    bool writerReady = false;  // sound-server thread: the mixer has made the file

    int rate = 0, channels = 0;
    std::unique_ptr<CaptureWriter> writer;  // the mixer thread's: it makes it
    SteadyClock::time_point t0;

    // Sound-server thread: the monitor stream of each recorded playback stream.
    struct Attached {
        State* state;
        uint32_t input;
        pa_stream* stream = nullptr;
        std::shared_ptr<Track> track;
    };
    std::map<uint32_t, std::unique_ptr<Attached>> attached;
    std::atomic<size_t> attachedCount{0};
    audio::PulseContext::ListenerId events = 0, connection = 0;

    // Tracks shared with the mixer thread.
    std::mutex mixLock;
    std::vector<std::shared_ptr<Track>> tracks;
    int64_t mixedTo = 0;  // where the mix has come to

    std::mutex threadLock;
    std::condition_variable wake;
    bool finishing = false;
    int64_t endPosition = 0;
    std::thread mixer;

    int64_t position(SteadyClock::time_point t) const {
        return std::chrono::duration_cast<std::chrono::microseconds>(t - t0).count() * rate / 1'000'000;
    }

    void report(std::exception_ptr error) {
        if (auto s = std::move(started)) {
            started = nullptr;
            s(error);
        }
    }

    void fail(const char* what) {
        if (!running || stopping) return;
        stopping = true;
        if (onFailure) onFailure(std::make_exception_ptr(Failure(what)));
    }

    bool wanted(const pa_sink_input_info* info) const {
        if (info->client != PA_INVALID_INDEX && info->client == context.clientIndex()) return false;
        if (ownProcess(info->proplist)) return false;
        if (!selection.family) return true;
        std::map<std::string, std::string> props;
        for (const char* key : identityKeys())
            if (const char* v = pa_proplist_gets(info->proplist, key)) props[key] = v;
        return identityOf(props).starts_with(*selection.family);
    }

    // A playback stream seen (new, changed or listed at the start).
    void consider(pa_context* c, const pa_sink_input_info* info) {
        if (!running || stopping || attached.count(info->index) || !wanted(info)) return;
        auto a = std::make_unique<Attached>(Attached{this, info->index});
        Attached* raw = a.get();
        attached.emplace(info->index, std::move(a));
        attachedCount = attached.size();
        const uint32_t input = info->index;
        // One round trip: the server records the monitor of the sink the stream plays
        // on. Each trip more lets the sink render more of a playing stream unheard,
        // and on a busy machine a trip takes a while.
        auto attach = [self = shared_from_this(), raw, input](pa_context* ctx) {
            if (!ctx || self->stopping) return;
            auto it = self->attached.find(input);
            if (it == self->attached.end() || it->second.get() != raw) return;  // dropped meanwhile
            self->connect(ctx, *raw);
        };
        if (!attachGate) return attach(c);
        attachOnceOpen(std::move(attach));
    }

    void attachOnceOpen(std::function<void(pa_context*)> attach) {
        later(std::chrono::milliseconds(5), [self = shared_from_this(), attach = std::move(attach)] {
            if (self->stopping) return;
            if (!self->attachGate()) return self->attachOnceOpen(attach);
            // Through the connection again: it may have been replaced meanwhile.
            self->context.post(attach);
        });
    }

    // Runs `fn` on the sound-server thread after `delay`.
    void later(std::chrono::milliseconds delay, std::function<void()> fn) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(context.loop());
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), std::chrono::microseconds(delay).count());
        api->time_new(
            api, &when,
            [](pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
                std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
                a->time_free(e);
                (*f)();
            },
            new std::function<void()>(std::move(fn)));
    }

    void connect(pa_context* c, Attached& a) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(rate), static_cast<uint8_t>(channels)};
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Recording");
        a.stream = pa_stream_new_with_proplist(c, "Recording", &spec, nullptr, props);
        pa_proplist_free(props);
        if (!a.stream) return detach(a.input);
        a.track = std::make_shared<Track>();
        {
            std::lock_guard g(mixLock);
            tracks.push_back(a.track);
        }
        pa_stream_set_monitor_stream(a.stream, a.input);
        pa_stream_set_read_callback(
            a.stream, [](pa_stream*, size_t, void* data) { static_cast<Attached*>(data)->state->read(*static_cast<Attached*>(data)); },
            &a);
        pa_stream_set_state_callback(
            a.stream,
            [](pa_stream* s, void* data) {
                auto* at = static_cast<Attached*>(data);
                const auto st = pa_stream_get_state(s);
                // Ended by the server: its playback stream went away or moved.
                if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) at->state->detach(at->input);
            },
            &a);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = static_cast<uint32_t>(rate / 50 * channels * static_cast<int>(sizeof(float)));  // 20 ms
        if (pa_stream_connect_record(
                a.stream, nullptr, &attr,
                static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0)
            detach(a.input);
    }

    void detach(uint32_t input) {
        auto it = attached.find(input);
        if (it == attached.end()) return;
        std::unique_ptr<Attached> a = std::move(it->second);
        attached.erase(it);
        attachedCount = attached.size();
        if (a->stream) {
            pa_stream_set_read_callback(a->stream, nullptr, nullptr);
            pa_stream_set_state_callback(a->stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(a->stream))) pa_stream_disconnect(a->stream);
            pa_stream_unref(a->stream);
        }
        if (a->track) {
            std::lock_guard g(mixLock);
            a->track->ended = true;
        }
    }

    // New audio of one stream, placed where the wall clock says it belongs: what
    // is readable now ends now, so each piece starts as far back as everything
    // still readable from it on (a first read of a burst would otherwise place
    // the whole stream late by the rest of the burst).
    void read(Attached& a) {
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels);
        const int64_t resync = rate / 5;  // 200 ms
        const int64_t now = position(SteadyClock::now());
        size_t pending = pa_stream_readable_size(a.stream);
        while (pa_stream_readable_size(a.stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(a.stream, &data, &bytes) < 0 || bytes == 0) return;
            const size_t frames = bytes / frameBytes;
            pending = std::max(pending, bytes);
            const int64_t expected = now - static_cast<int64_t>(pending / frameBytes);
            pending -= bytes;
            {
                std::lock_guard g(mixLock);
                Track& t = *a.track;
                const int64_t end = t.start + static_cast<int64_t>(t.samples.size() / static_cast<size_t>(channels));
                if (!t.placed || (t.samples.empty() && expected > end) || expected - end > resync) {
                    // First audio, or the stream paused: it starts again at its moment.
                    if (t.placed && !t.samples.empty() && expected > end)
                        t.samples.insert(t.samples.end(), static_cast<size_t>(expected - end) * channels, 0.0f);
                    else if (t.samples.empty()) {
                        t.start = expected;
                        t.settling = true;
                    }
                    t.placed = true;
                } else if (t.settling && expected < end) {
                    // A read only ever comes late (the sound server or this thread
                    // waited for a processor): the earliest moment any read gives the
                    // stream is where it was, as far back as the mix has not reached.
                    t.start -= std::min(end - expected, std::max<int64_t>(t.start - mixedTo, 0));
                }
                if (data) {
                    const auto* s = static_cast<const float*>(data);
                    t.samples.insert(t.samples.end(), s, s + frames * static_cast<size_t>(channels));
                } else {
                    t.samples.insert(t.samples.end(), frames * static_cast<size_t>(channels), 0.0f);
                }
            }
            pa_stream_drop(a.stream);
        }
    }

    // Asks for one playback stream (or all of them) and considers each; the
    // request keeps this state alive until it has answered.
    void requestInputs(pa_context* c, uint32_t index) {
        auto* keep = new std::shared_ptr<State>(shared_from_this());
        auto cb = [](pa_context* cc, const pa_sink_input_info* info, int eol, void* d) {
            auto* held = static_cast<std::shared_ptr<State>*>(d);
            if (eol) {
                delete held;
                return;
            }
            if (info) (*held)->consider(cc, info);
        };
        pa_operation* op = index == PA_INVALID_INDEX ? pa_context_get_sink_input_info_list(c, cb, keep)
                                                     : pa_context_get_sink_input_info(c, index, cb, keep);
        if (!op) {
            delete keep;
            return;
        }
        // A request cancelled by a broken connection never answers: let go of the state then.
        pa_operation_set_state_callback(
            op,
            [](pa_operation* o, void* d) {
                if (pa_operation_get_state(o) == PA_OPERATION_CANCELLED) delete static_cast<std::shared_ptr<State>*>(d);
            },
            keep);
        pa_operation_unref(op);
    }

    // The hold stands: records from now on.
    void begin(pa_context* c);

    // Started once the streams are attached and the file is made.
    void reportOnceReady() {
        if (running && writerReady && !stopping) report(nullptr);
    }

    // The file could not be made: nothing is recorded.
    void writerFailed(std::exception_ptr error) {
        stopping = true;
        detachAll();
        hold.release();
        report(error);
    }

    void detachAll() {
        std::vector<uint32_t> inputs;
        for (const auto& [input, _] : attached) inputs.push_back(input);
        for (uint32_t input : inputs) detach(input);
    }

    // Mixes [from, to) of every track into `out` and forgets what lies before `to`.
    void mixRange(int64_t from, int64_t to, std::vector<float>& out) {
        const size_t ch = static_cast<size_t>(channels);
        out.assign(static_cast<size_t>(to - from) * ch, 0.0f);
        std::lock_guard g(mixLock);
        mixedTo = to;
        for (auto& track : tracks) {
            Track& t = *track;
            if (!t.placed) continue;
            if (t.start < to) t.settling = false;
            // Audio that came too late for its moment is dropped.
            if (t.start < from) {
                const size_t drop = std::min(t.samples.size(), static_cast<size_t>(from - t.start) * ch);
                t.samples.erase(t.samples.begin(), t.samples.begin() + static_cast<std::ptrdiff_t>(drop));
                t.start = from;
            }
            const int64_t end = t.start + static_cast<int64_t>(t.samples.size() / ch);
            const int64_t a = std::max(from, t.start), b = std::min(to, end);
            if (b > a) {
                auto src = t.samples.begin() + static_cast<std::ptrdiff_t>((a - t.start) * static_cast<int64_t>(ch));
                float* dst = out.data() + static_cast<size_t>(a - from) * ch;
                for (size_t i = 0, n = static_cast<size_t>(b - a) * ch; i < n; ++i) dst[i] += src[static_cast<std::ptrdiff_t>(i)];
                t.samples.erase(t.samples.begin(), src + static_cast<std::ptrdiff_t>(static_cast<size_t>(b - a) * ch));
                t.start = b;
            }
        }
        std::erase_if(tracks, [](const auto& t) { return t->ended && t->samples.empty(); });
    }

    // The tap's thread: makes the file, then every tick mixes up to a little behind
    // the wall clock. Making the file (the encoder, the disk) takes a while on a
    // busy machine, so the streams are attached meanwhile and their audio waits in
    // its tracks: made first on the sound-server thread, it held up the attach, and
    // every client already playing lost its first tenth of a second or more.
    void runMixer(const std::filesystem::path& file, const CaptureWriter::Handoff& handoff) {
        while (fileGate && !fileGate()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        try {
            writer = std::make_unique<CaptureWriter>(file, rate, channels, kBitRate, handoff);
        } catch (...) {
            context.post([self = shared_from_this(), error = std::current_exception()](pa_context*) {
                self->writerFailed(error);
            });
            return;
        }
        context.post([self = shared_from_this()](pa_context*) {
            self->writerReady = true;
            self->reportOnceReady();
        });
        audio::PeakLimiter limiter(rate);
        std::vector<float> block;
        int64_t done = 0;
        const int64_t delay = std::chrono::duration_cast<std::chrono::microseconds>(kMixDelay).count() * rate / 1'000'000;
        for (;;) {
            int64_t target;
            bool last;
            {
                std::unique_lock g(threadLock);
                wake.wait_for(g, kTick, [&] { return finishing; });
                last = finishing;
                target = last ? endPosition : position(SteadyClock::now()) - delay;
            }
            // Mixed in pieces of at most 4096 frames so that the live feed gets steady buffers.
            while (target > done) {
                const int64_t to = std::min(target, done + 4096);
                mixRange(done, to, block);
                limiter.process(block.data(), static_cast<size_t>(to - done), channels);
                writer->write(block.data(), static_cast<size_t>(to - done));
                done = to;
            }
            if (last) return;
        }
    }
};

SystemAudioTap::SystemAudioTap(audio::PulseContext& context, TapSelection selection)
    : context_(context), state_(std::make_shared<State>(context, std::move(selection))) {}

SystemAudioTap::~SystemAudioTap() { stop(); }

size_t SystemAudioTap::attachedStreams() const { return state_->attachedCount; }

void SystemAudioTap::holdAttachForTests(std::function<bool()> until) { state_->attachGate = std::move(until); }

void SystemAudioTap::holdFileForTests(std::function<bool()> until) {
    state_->fileGate = std::move(until);
}

void SystemAudioTap::start(const std::filesystem::path& file, Started started) {
    state_->started = std::move(started);
    state_->onFailure = onFailure;
    state_->t0 = origin.value_or(SteadyClock::now());
    context_.post([st = state_, file, handoff = onBuffer](pa_context* c) {
        if (!c || st->stopping) return st->report(std::make_exception_ptr(Failure("no sound server")));
        defaultSink(c, [st, c, file, handoff](std::optional<PulseDevice> sink) {
            if (st->stopping) return st->report(std::make_exception_ptr(Failure("stopped")));
            if (!sink || sink->rate <= 0 || sink->channels <= 0)
                return st->report(std::make_exception_ptr(Failure("no output device")));
            st->rate = library::M4AWriter::supportedRate(sink->rate);
            st->channels = std::min(sink->channels, 2);
            st->mixer = std::thread([s = st.get(), file, handoff] { s->runMixer(file, handoff); });
            // The streams are attached once the sink renders no further ahead than they can catch.
            st->hold.engage([st] { st->context.post([st](pa_context* ctx) { st->begin(ctx); }); });
        });
    });
}

void SystemAudioTap::State::begin(pa_context* c) {
    const std::shared_ptr<State> st = shared_from_this();
    if (!c || st->stopping) return st->report(std::make_exception_ptr(Failure("no sound server")));
    st->running = true;
    std::weak_ptr<State> weak = st;
    st->events = st->context.addSubscriptionListener([weak](pa_subscription_event_type_t e, uint32_t index) {
        auto self = weak.lock();
        if (!self || (e & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        const auto type = e & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (type == PA_SUBSCRIPTION_EVENT_REMOVE) return self->detach(index);
        self->context.post([self, index](pa_context* ctx) {
            if (!ctx || !self->running || self->stopping) return;
            self->requestInputs(ctx, index);
        });
    });
    st->connection = st->context.addConnectionListener([weak](bool up) {
        auto self = weak.lock();
        if (up || !self) return;
        // The server went away: every stream is dead with it.
        self->detachAll();
        self->fail("the sound server went away");
    });
    st->requestInputs(c, PA_INVALID_INDEX);
    st->reportOnceReady();
}

void SystemAudioTap::endAt(std::chrono::steady_clock::time_point end) {
    state_->end = end.time_since_epoch().count();
}

void SystemAudioTap::stop() {
    if (stopped_) return;
    stopped_ = true;
    State& st = *state_;
    const SteadyClock::rep given = st.end;
    const auto end = given ? SteadyClock::time_point(SteadyClock::duration(given)) : SteadyClock::now();
    context_.call(
        [st = state_](pa_context*, std::function<void()> done) {
            st->stopping = true;
            st->detachAll();
            st->hold.release();
            st->report(std::make_exception_ptr(Failure("stopped before it started")));
            done();
        },
        std::chrono::seconds(5));
    if (st.events) context_.removeListener(st.events);
    if (st.connection) context_.removeListener(st.connection);
    st.events = st.connection = 0;
    if (st.mixer.joinable()) {
        {
            std::lock_guard g(st.threadLock);
            st.finishing = true;
            // The file ends where the wall clock stood at the stop.
            st.endPosition = st.position(end);
        }
        st.wake.notify_one();
        st.mixer.join();
    }
    if (st.writer) st.writer->finish();
    st.writer.reset();
}

}  // namespace quorilo::capture
