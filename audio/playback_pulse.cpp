// Three threads share one playback session:
//  - the main thread (the backend's calls) never waits: it sets what is wanted
//    under a short lock and posts the rest to the sound-server thread;
//  - the worker decodes and stretches a "run" (playback from one position at one
//    speed; every seek and speed change starts a new run) into a queue of about
//    half a second;
//  - the sound-server thread writes the queue into the stream when the server asks
//    for more, and keeps a list of which stretch of the file each written stretch of
//    the stream holds. Once the first tenth of a second of a new run is decoded,
//    it flushes what the stream still buffers and writes the new sound right
//    behind the flush, so the change is heard at once and without a gap. Where
//    the flush left the write index, and so where the new sound lies in the
//    stream, comes from the next timing report; the list is placed then.
// What is heard is the stream time (read index minus the sink's latency) looked up
// in that list; the main thread carries the last reading forward with its clock.
#include "audio/playback_pulse.h"

#include <pulse/context.h>
#include <pulse/proplist.h>
#include <pulse/rtclock.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "audio/playback_source.h"
#include "audio/pulse_context.h"

namespace quorilo::audio {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The stream's buffer: long enough to ride out a busy machine. A new run is
// heard at once all the same, since the flush takes back what was buffered.
constexpr pa_usec_t kBufferUsec = 500'000;
// How much sound the server waits for before it plays, after a start, a flush
// or a starved moment: little, so that a seek or a new speed is heard at once.
constexpr pa_usec_t kStartUsec = 100'000;
// How far the worker decodes ahead of the stream.
constexpr double kQueueSeconds = 0.5;

// A stretch of sound written to the stream: where it sits there and in the file.
struct Segment {
    int64_t offset = 0;  // frames from the stream's start
    int64_t frames = 0;
    double sourceStart = 0;
    double rate = 1;
    uint64_t run = 0;
    bool opensRun = false;  // the first of its run's sound in the stream
};

// The last reading of what is heard.
struct Heard {
    SteadyClock::time_point at;
    double position = 0;
    double advance = 0;  // file seconds per second while it plays on
    double limit = 0;    // never beyond it: the end of what the sink can still play
    uint64_t run = 0;    // whose sound is heard; 0 until the run's sound is

    double positionAt(SteadyClock::time_point now) const {
        if (!(advance > 0)) return position;
        const double elapsed = std::chrono::duration<double>(now - at).count();
        return std::max(position, std::min(position + elapsed * advance, limit));
    }
};

// What is known of a file's length. A header can state anything (a cut file
// its whole length, files joined end to end the first one's); the decoder's own
// count is the truth, and so is the length measured when the note was made.
// A note made before lengths were counted holds its header's word as its
// measure: once the decoder has found where the sound ends, the length is
// never past it.
struct Length {
    // Frame times after a join or a damaged frame can run a few frames ahead of
    // the samples a measurement counts; sound further past a measured length
    // (a note measured from its header) lengthens it.
    static constexpr double kTimingSlack = 0.5;

    double stated = 0;               // the header's
    std::optional<double> measured;  // the note's
    double reached = 0;              // the furthest the decoder has gone
    std::optional<double> end;       // where the decoded sound ended

    double now() const {
        if (end && !measured) return *end;
        const double known =
            measured ? (reached > *measured + kTimingSlack ? reached : *measured) : std::max(stated, reached);
        return end ? std::min(known, *end) : known;
    }
};

void unref(pa_operation* op) {
    if (op) pa_operation_unref(op);
}

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(PulseContext& context, std::filesystem::path file, PlaybackEvents events)
        : context_(context), file_(std::move(file)), events_(std::move(events)) {
        heard_.at = SteadyClock::now();
    }

    // --- main thread ---------------------------------------------------------

    void start() {
        std::weak_ptr<Session> weak = weak_from_this();
        listener_ = context_.addConnectionListener([weak](bool up) {
            if (auto self = weak.lock()) self->onConnection(up);
        });
        // The worker owns a reference and ends soon after close().
        std::thread([self = shared_from_this()] { self->work(); }).detach();
    }

    void close() {
        {
            std::lock_guard lock(lock_);
            closing_ = true;
            events_ = {};
            queue_.clear();
        }
        wake_.notify_all();
        context_.post([self = shared_from_this()](pa_context*) { self->teardown(); });
    }

    bool isOpen() const { return open_.load(std::memory_order_acquire); }
    double duration() const {
        std::lock_guard lock(clockLock_);
        return isOpen() ? duration_ : 0;
    }

    void setLength(double seconds) {
        if (!std::isfinite(seconds) || !(seconds > 0)) return;
        std::lock_guard lock(clockLock_);
        length_.measured = seconds;
        duration_ = length_.now();
    }

    double position() const {
        std::lock_guard lock(clockLock_);
        return positionLocked();
    }

    bool atEnd() const {
        std::lock_guard lock(clockLock_);
        return atEnd_;
    }

    // A new run from `at` at `rate`; may also be called on the sound-server thread.
    void reposition(double at, double rate) {
        uint64_t run;
        {
            std::lock_guard lock(lock_);
            run = ++run_;
            startAt_ = at;
            rate_ = rate;
            queue_.clear();
            queuedFrames_ = 0;
            ended_ = false;
            starved_ = false;
        }
        wake_.notify_all();
        {
            std::lock_guard lock(clockLock_);
            atEnd_ = false;
            heard_ = Heard{SteadyClock::now(), at, 0, at};
        }
        context_.post([self = shared_from_this(), run](pa_context*) { self->onReposition(run); });
    }

    void setPlaying(bool playing) {
        {
            std::lock_guard lock(clockLock_);
            if (!playing) {
                heard_.position = positionLocked();
                heard_.at = SteadyClock::now();
            }
            playing_ = playing;
        }
        context_.post([self = shared_from_this(), playing](pa_context* c) { self->applyPlaying(c, playing); });
    }

private:
    double positionLocked() const {
        if (!isOpen()) return heard_.position;
        if (atEnd_) return duration_;
        const double at = playing_ ? heard_.positionAt(SteadyClock::now()) : heard_.position;
        return std::clamp(at, 0.0, duration_);
    }

    // --- worker thread -------------------------------------------------------

    void work() {
        if (!openFile()) return;
        uint64_t run = 0;
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return closing_ || run_ != run || (!ended_ && queuedFrames_ < maxQueued_); });
            if (closing_) return;
            if (run_ != run) {
                run = run_;
                const double at = startAt_, rate = rate_;
                lock.unlock();
                source_->restart(at, rate);
                lock.lock();
                continue;
            }
            lock.unlock();
            std::optional<PlaybackChunk> chunk = source_->read();
            lock.lock();
            if (closing_ || run_ != run) continue;
            learnLength(chunk ? std::optional(chunk->sourceEnd(sampleRate_)) : std::nullopt);
            if (chunk) {
                queuedFrames_ += chunk->frames;
                queue_.push_back(std::move(*chunk));
            } else {
                ended_ = true;
            }
            if (starved_) {
                starved_ = false;
                context_.post([self = shared_from_this()](pa_context*) { self->pump(); });
            }
        }
    }

    // What the decoder has told of the length: how far the sound reaches, and
    // where it ends once the end has been decoded.
    void learnLength(std::optional<double> reached) {
        std::lock_guard lock(clockLock_);
        if (reached) length_.reached = std::max(length_.reached, *reached);
        else if (!length_.end) length_.end = source_->end();
        duration_ = length_.now();
    }

    // Reads the file's header (the slow part of a long file) and reports the outcome.
    bool openFile() {
        std::unique_ptr<PlaybackSource> source = PlaybackSource::open(file_);
        if (source) {
            {
                std::lock_guard lock(clockLock_);
                length_.stated = source->duration();
                duration_ = length_.now();
            }
            sampleRate_ = source->sampleRate();
            channels_ = source->channels();
            frameBytes_ = int64_t(sizeof(float)) * channels_;
            maxQueued_ = int64_t(kQueueSeconds * sampleRate_);
            startFrames_ = int64_t(double(kStartUsec) / 1e6 * sampleRate_);
            spec_.format = PA_SAMPLE_FLOAT32NE;
            spec_.rate = uint32_t(sampleRate_);
            spec_.channels = uint8_t(channels_);
            pa_channel_map_init_auto(&map_, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
            source_ = std::move(source);
            open_.store(true, std::memory_order_release);
            context_.post([self = shared_from_this()](pa_context* c) { self->onOpened(c); });
        }
        std::function<void(bool)> opened;
        {
            std::lock_guard lock(lock_);
            if (!closing_) opened = events_.opened;
        }
        if (opened) opened(bool(source_));
        return bool(source_);
    }

    // --- sound-server thread -------------------------------------------------

    void onOpened(pa_context* context) {
        formatKnown_ = true;
        if (wantPlaying_) createStream(context);
    }

    void applyPlaying(pa_context* context, bool playing) {
        wantPlaying_ = playing;
        if (closed_) return;
        if (!stream_) {
            if (playing) createStream(context);
            return;
        }
        corked_ = !playing;
        if (!playing) cancelEndTimer();  // paused in the last of the sound: the drain tells the end
        unref(pa_stream_cork(
            stream_, playing ? 0 : 1, [](pa_stream*, int, void* self) { static_cast<Session*>(self)->readClock(); },
            this));
    }

    void createStream(pa_context* context) {
        if (stream_ || closed_ || !context || !formatKnown_) return;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_NAME, file_.filename().c_str());
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
        stream_ = pa_stream_new_with_proplist(context, "Playback", &spec_, &map_, props);
        pa_proplist_free(props);
        if (!stream_) return;
        pa_stream_set_state_callback(
            stream_, [](pa_stream*, void* self) { static_cast<Session*>(self)->onStreamState(); }, this);
        pa_stream_set_write_callback(
            stream_, [](pa_stream*, size_t, void* self) { static_cast<Session*>(self)->pump(); }, this);
        pa_stream_set_latency_update_callback(
            stream_, [](pa_stream*, void* self) { static_cast<Session*>(self)->readClock(); }, this);

        writeFrames_ = 0;
        segments_.clear();
        partial_.reset();
        flush_.reset();
        {
            std::lock_guard lock(lock_);
            nextRun_ = streamRun_ = run_;  // a new stream holds nothing to take back
        }
        corked_ = !wantPlaying_;
        self_ = shared_from_this();

        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(kBufferUsec, &spec_));
        attr.prebuf = uint32_t(pa_usec_to_bytes(kStartUsec, &spec_));
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        auto flags = pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_ADJUST_LATENCY | (corked_ ? PA_STREAM_START_CORKED : 0));
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) dropStream();
    }

    void onStreamState() {
        if (!stream_) return;
        switch (pa_stream_get_state(stream_)) {
        case PA_STREAM_READY:
            pump();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            dropStream();
            break;
        default:
            break;
        }
    }

    // Forgets the stream; the position stays where it was heard last.
    void dropStream() {
        std::shared_ptr<Session> keep = std::move(self_);  // this may be the last reference
        cancelDrain();
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_write_callback(stream_, nullptr, nullptr);
            pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        partial_.reset();
        segments_.clear();
        flush_.reset();
        std::lock_guard lock(clockLock_);
        heard_.position = positionLocked();
        heard_.at = SteadyClock::now();
        heard_.advance = 0;
    }

    void teardown() {
        closed_ = true;
        context_.removeListener(listener_);
        if (!stream_) return;
        cancelDrain();
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
        // The state callback drops the stream once the server has let it go.
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) || pa_stream_disconnect(stream_) < 0) dropStream();
    }

    void onConnection(bool up) {
        if (!up || closed_ || stream_ || !wantPlaying_) return;
        // The server came back while we were playing: go on where it stopped.
        double at, rate;
        {
            std::lock_guard lock(lock_);
            rate = rate_;
        }
        at = position();
        reposition(at, rate);
        context_.post([self = shared_from_this()](pa_context* c) { self->createStream(c); });
    }

    void onReposition(uint64_t run) {
        if (closed_) return;
        partial_.reset();
        cancelDrain();
        nextRun_ = run;
        if (stream_ && !wantPlaying_ && !corked_) applyPlaying(nullptr, false);  // paused by the end
        pump();
    }

    // Whether the stream may take the current run's sound. A new run replaces what
    // the stream still holds only once enough of it is decoded to play at once: the
    // old sound plays on meanwhile, so the change is heard without a gap.
    bool switchRuns() {
        if (nextRun_ == streamRun_) return true;
        {
            std::lock_guard lock(lock_);
            if (run_ != nextRun_) return false;  // a newer one is on its way
            if (!ended_ && queuedFrames_ < startFrames_) {
                starved_ = true;  // the worker pumps again when it has more
                return false;
            }
        }
        streamRun_ = nextRun_;
        if (writeFrames_ == 0) return true;  // nothing written yet: nothing to take back
        // The server handles the flush before the sound written after it, so the
        // new run's sound goes right behind it, without waiting for its answer.
        unref(pa_stream_flush(stream_, nullptr, nullptr));
        unref(pa_stream_update_timing_info(stream_, nullptr, nullptr));  // its answer places the flush
        if (flush_) {
            // An earlier flush is not placed yet: what was written since is gone too.
            segments_.resize(flush_->keptSegments);
            writeFrames_ = flush_->writtenBefore;
        } else {
            flush_ = Flush{segments_.size(), writeFrames_};
        }
        return true;
    }

    // Places the sound written since the last flush in the stream, once a report
    // tells where the flush left the write index (a report asked for before the
    // flush does not). The old run's stretches end there.
    bool placeFlush(const pa_timing_info& timing) {
        if (timing.write_index_corrupt) return false;
        const int64_t flushedTo = timing.write_index / frameBytes_ - (writeFrames_ - flush_->writtenBefore);
        const int64_t shift = flushedTo - flush_->writtenBefore;
        std::deque<Segment> written(segments_.begin() + ptrdiff_t(flush_->keptSegments), segments_.end());
        segments_.resize(flush_->keptSegments);
        while (!segments_.empty() && segments_.back().offset >= flushedTo) segments_.pop_back();
        if (!segments_.empty())
            segments_.back().frames = std::min(segments_.back().frames, flushedTo - segments_.back().offset);
        for (Segment& segment : written) {
            segment.offset += shift;
            segments_.push_back(segment);
        }
        writeFrames_ += shift;
        flush_.reset();
        return true;
    }

    // Writes as much of the queue as the server asks for.
    void pump() {
        if (!stream_ || closed_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        if (!switchRuns()) return;
        const size_t writable = pa_stream_writable_size(stream_);
        if (writable == size_t(-1)) return;
        // Right after a flush the server has not asked for the room it made yet, and
        // plays again only once it holds a tenth of a second: that much goes at
        // once, and counts against the request the flush brings.
        int64_t room = int64_t(writable) / frameBytes_;
        if (flush_ && writeFrames_ == flush_->writtenBefore) room = std::max(room, startFrames_);
        bool drain = false;
        while (room > 0) {
            if (!partial_) {
                std::lock_guard lock(lock_);
                if (run_ != streamRun_) break;  // a newer run is on its way
                if (queue_.empty()) {
                    drain = ended_;
                    starved_ = !ended_;
                    break;
                }
                partial_ = std::move(queue_.front());
                queue_.pop_front();
                queuedFrames_ -= partial_->frames;
                partialDone_ = 0;
                wake_.notify_all();
            }
            const int64_t frames = std::min(room, partial_->frames - partialDone_);
            segments_.push_back(Segment{writeFrames_, frames,
                                        partial_->sourceStart + double(partialDone_) * partial_->rate / sampleRate_,
                                        partial_->rate, streamRun_,
                                        segments_.empty() || segments_.back().run != streamRun_});
            pa_stream_write(stream_, partial_->samples.data() + partialDone_ * channels_,
                            size_t(frames * frameBytes_), nullptr, 0, PA_SEEK_RELATIVE);
            writeFrames_ += frames;
            partialDone_ += frames;
            room -= frames;
            if (partialDone_ >= partial_->frames) partial_.reset();
        }
        if (drain) startDrain();
        readClock();
    }

    void startDrain() {
        if (drain_ || drainRun_ == streamRun_) return;
        drainRun_ = streamRun_;
        drain_ = pa_stream_drain(
            stream_, [](pa_stream*, int success, void* self) { static_cast<Session*>(self)->onDrained(success); },
            this);
    }

    void cancelDrain() {
        cancelEndTimer();
        if (!drain_) return;
        pa_operation_cancel(drain_);
        pa_operation_unref(drain_);
        drain_ = nullptr;
    }

    // The server answers a drain once the sink has let go of the stream's sound,
    // which on a sink with a long buffer comes a good while after the sound has
    // been heard; the end is also told when the sink has taken all of it and what
    // it held has played out (whichever comes first).
    void endWhenHeard(double seconds) {
        const pa_usec_t at = pa_rtclock_now() + pa_usec_t(std::max(seconds, 0.0) * 1e6);
        if (endTimer_) {
            pa_context_rttime_restart(pa_stream_get_context(stream_), endTimer_, at);
            return;
        }
        endTimer_ = pa_context_rttime_new(
            pa_stream_get_context(stream_), at,
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
                static_cast<Session*>(self)->reachEnd();
            },
            this);
    }

    void cancelEndTimer() {
        if (!endTimer_) return;
        pa_threaded_mainloop_get_api(context_.loop())->time_free(endTimer_);
        endTimer_ = nullptr;
    }

    void onDrained(int success) {
        unref(drain_);
        drain_ = nullptr;
        if (success) reachEnd();
    }

    void reachEnd() {
        cancelDrain();
        std::function<void()> finished;
        {
            std::lock_guard lock(lock_);
            if (closing_ || run_ != drainRun_) return;
            finished = events_.finished;
        }
        {
            std::lock_guard lock(clockLock_);
            atEnd_ = true;
            playing_ = false;
            heard_ = Heard{SteadyClock::now(), duration_, 0, duration_};
        }
        // Paused at the end. Corking now would take back the last of the sound
        // still on its way out; the stream is corked when a seek gives it more.
        wantPlaying_ = false;
        if (finished) finished();
    }

    // Where a frame of the stream lies in the file, and at what speed it plays:
    // none when it holds an earlier run's sound (or nothing yet).
    struct Place {
        double position = 0;
        double rate = 1;
    };
    std::optional<Place> placeOf(int64_t frame, uint64_t run) const {
        if (segments_.empty()) return std::nullopt;
        auto it = std::upper_bound(segments_.begin(), segments_.end(), frame,
                                   [](int64_t f, const Segment& s) { return f < s.offset; });
        // Before the first stretch kept: an earlier run's sound, or (once a report
        // has gone past them) stretches of this one already heard.
        if (it == segments_.begin() && it->opensRun) return std::nullopt;
        const Segment& at = it == segments_.begin() ? *it : *std::prev(it);
        if (at.run != run) return std::nullopt;
        const int64_t into = std::clamp<int64_t>(frame - at.offset, 0, at.frames);
        return Place{at.sourceStart + double(into) * at.rate / sampleRate_, at.rate};
    }

    // Turns the stream's latest timing report into what is heard. The frame
    // being heard is the sink's read index less what the sink still holds; it is
    // carried forward with the clock while the stream plays, and also once the
    // sink has taken all there was (starved, or at the end), but only as far as
    // the sink has read: what it holds plays out, nothing more. The server's
    // interpolated clock is not used: before the sink first reads a new stream
    // it runs on, and it never goes back, so it would show sound ahead of what is
    // heard.
    void readClock() {
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (!timing || timing->read_index_corrupt) return;  // a newer report is on its way
        // Until the sound written since a flush is placed, the new run is not heard yet.
        if (flush_ && !placeFlush(*timing)) return;
        const auto frames = [&](pa_usec_t usec) { return int64_t(pa_usec_to_bytes(usec, &spec_)) / frameBytes_; };
        const int64_t read = std::max<int64_t>(timing->read_index, 0) / frameBytes_;
        // Corked, the sink has given back what it held.
        const int64_t held = corked_ ? 0 : frames(timing->sink_usec) - frames(timing->transport_usec);
        const int64_t heardFrame = std::clamp<int64_t>(read - held, 0, read);
        const SteadyClock::time_point reportedAt =
            SteadyClock::now() - std::chrono::microseconds(pa_timeval_age(&timing->timestamp));
        while (segments_.size() > 1 && segments_[1].offset <= heardFrame) segments_.pop_front();

        uint64_t run;
        double startAt;
        {
            std::lock_guard lock(lock_);
            run = run_;
            startAt = startAt_;
        }
        // Until the new run is heard, the position stays where it was sent.
        Heard heard{SteadyClock::now(), startAt, 0, startAt, 0};
        if (const std::optional<Place> now = placeOf(heardFrame, run)) {
            const Segment& last = segments_.back();
            const double written = last.sourceStart + double(last.frames) * last.rate / sampleRate_;
            const std::optional<Place> taken = placeOf(read, run);
            heard = Heard{reportedAt, now->position, corked_ ? 0 : now->rate,
                          timing->playing || !taken ? written : taken->position, run};
        }
        std::lock_guard lock(clockLock_);
        if (atEnd_ || (heard.run == 0 && heard_.run == run)) return;  // the run was heard already
        // A report never takes back what has been heard of the same run: once the
        // sink has taken the last of the sound, what it reports holding includes
        // the silence it has rendered after it.
        const SteadyClock::time_point now = SteadyClock::now();
        if (heard.run != 0 && heard.run == heard_.run) {
            const double before = playing_ ? heard_.positionAt(now) : heard_.position;
            if (before > heard.positionAt(now)) {
                heard.position = before;
                heard.at = now;
            }
        }
        heard_ = heard;
        // The sink has taken the last of the sound: the end comes once what it holds has played out.
        if (drain_ && drainRun_ == run && heard.run == run && read >= writeFrames_ && !timing->playing &&
            heard.advance > 0)
            endWhenHeard((heard.limit - heard.positionAt(now)) / heard.advance);
    }

    PulseContext& context_;
    const std::filesystem::path file_;
    // Set by the worker before open_, fixed from then on.
    std::unique_ptr<PlaybackSource> source_;  // the worker's alone
    int sampleRate_ = 0;
    int channels_ = 0;
    int64_t frameBytes_ = 0;
    int64_t maxQueued_ = 0;
    int64_t startFrames_ = 0;
    pa_sample_spec spec_{};
    pa_channel_map map_{};
    std::atomic<bool> open_{false};
    PulseContext::ListenerId listener_ = 0;

    // What is wanted and what is decoded: main thread, worker, sound-server thread.
    std::mutex lock_;
    std::condition_variable wake_;
    uint64_t run_ = 1;
    double startAt_ = 0;
    double rate_ = 1;
    std::deque<PlaybackChunk> queue_;
    int64_t queuedFrames_ = 0;
    bool ended_ = false;    // the worker reached the end of the run
    bool starved_ = false;  // the stream asked for more than there was
    bool closing_ = false;
    PlaybackEvents events_;

    // What is heard: written by the sound-server thread, read by the main thread.
    mutable std::mutex clockLock_;
    Length length_;
    double duration_ = 0;  // length_.now()
    Heard heard_;
    bool playing_ = false;
    bool atEnd_ = false;

    // Sound-server thread only.
    pa_stream* stream_ = nullptr;
    std::shared_ptr<Session> self_;  // alive while the stream is, for its callbacks
    bool wantPlaying_ = false;
    bool formatKnown_ = false;
    bool corked_ = true;
    bool closed_ = false;
    uint64_t streamRun_ = 0;  // the run whose sound goes into the stream
    uint64_t nextRun_ = 0;    // the run to replace it with once it is ready
    // The last flush, until a report places what was written since: how many
    // stretches of the list came before it, and the frames written before it.
    struct Flush {
        size_t keptSegments = 0;
        int64_t writtenBefore = 0;
    };
    std::optional<Flush> flush_;
    int64_t writeFrames_ = 0;
    std::optional<PlaybackChunk> partial_;
    int64_t partialDone_ = 0;
    std::deque<Segment> segments_;
    pa_operation* drain_ = nullptr;
    pa_time_event* endTimer_ = nullptr;  // when the sound the sink has taken is heard to its end
    uint64_t drainRun_ = 0;
};

class PulsePlayback : public PlaybackBackend {
public:
    explicit PulsePlayback(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    ~PulsePlayback() override { session_->close(); }

    bool isOpen() const override { return session_->isOpen(); }
    double duration() const override { return session_->duration(); }
    void setLength(double seconds) override { session_->setLength(seconds); }
    double currentTime() const override { return session_->position(); }
    void setCurrentTime(double seconds) override { session_->reposition(seconds, rate_); }
    void setRate(double rate) override {
        rate = playableRate(rate);
        if (rate == rate_) return;
        rate_ = rate;
        if (!session_->atEnd()) session_->reposition(session_->position(), rate_);
    }
    void play() override {
        if (session_->atEnd()) session_->reposition(0, rate_);  // playing again after the end starts over
        session_->setPlaying(true);
    }
    void pause() override { session_->setPlaying(false); }
    bool atEnd() const override { return session_->atEnd(); }

private:
    std::shared_ptr<Session> session_;
    double rate_ = 1;
};

}  // namespace

PlaybackOpener pulsePlaybackOpener(PulseContext& context) {
    return [&context](const std::filesystem::path& file, PlaybackEvents events) -> std::unique_ptr<PlaybackBackend> {
        auto session = std::make_shared<Session>(context, file, std::move(events));
        session->start();
        return std::make_unique<PulsePlayback>(std::move(session));
    };
}

}  // namespace quorilo::audio
