#pragma once
// A plain client beside the player: a stream on the same sink with the player's
// buffer request, playing a sine tone (paused, or changed to another pitch or
// speed, if asked, at a stamped moment).
// Played in the same run, under the same load and heard on the same monitor, it
// shows what the server and the machine cost any client: the gaps a busy
// machine leaves, a pause heard late, a position that stands still.
#include <pulse/stream.h>
#include <pulse/timeval.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/threaded_pulse_client.h"

namespace quorilo::test {

// One block of the null sink: what it renders ahead at a time (the monitor is
// recorded at 20 ms).
constexpr double kSinkBlockSeconds = 0.025;

class ReferenceTone {
public:
    static constexpr int kRate = 44100;

    // Starts playing `seconds` of a tone at `hz` into `sink`.
    ReferenceTone(const std::string& server, const std::string& sink, double hz, double seconds)
        : hz_(hz), seconds_(seconds), left_(int64_t(seconds * kRate)), client_(server, "Reference tone") {
        Lock lock(client_);
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        stream_ = client_.newStream("Reference tone", spec);
        pa_stream_set_write_callback(
            stream_,
            [](pa_stream*, size_t bytes, void* self) { static_cast<ReferenceTone*>(self)->write(bytes); },
            this);
        // The player's request: half a second buffered, a tenth before it plays.
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(500'000, &spec));
        attr.prebuf = uint32_t(pa_usec_to_bytes(100'000, &spec));
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(-1);
        pa_stream_connect_playback(stream_, sink.c_str(), &attr,
                                   pa_stream_flags_t(PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY),
                                   nullptr, nullptr);
        if (!client_.waitUntilReady()) throw std::runtime_error("cannot open the reference stream");
    }

    // Seconds of the tone heard now: the stream's read index less what the sink
    // holds, carried forward by the report's age (as the player counts its own).
    double heard() {
        Lock lock(client_);
        return heardLocked();
    }

    // Waits until the tone has been heard to `at` seconds.
    void waitFor(double at) {
        for (int i = 0; i < 2000; ++i) {
            if (heard() >= at) return;
            ::usleep(2'000);
        }
        throw std::runtime_error("the reference tone never played");
    }

    // At the moment it is heard at `at` seconds or later, pauses (corks); returns the stamp.
    double pauseAt(double at) {
        waitFor(at);
        Lock lock(client_);
        const double stamp = heardLocked();
        pa_operation_unref(pa_stream_cork(stream_, 1, nullptr, nullptr));
        corked_ = true;
        return stamp;
    }

    // At the moment it is heard at `at` seconds or later, takes back what the
    // stream holds and plays the rest of the tone's length at `hz`, `speed`
    // times as fast (shorter, same pitch), writing the first tenth of a second
    // (what the server waits for after a flush) at once; returns the stamp.
    // `prepare` runs between the stamp and the flush: the work a player must do
    // before it has the new sound (decoding it), done here the same way.
    double changeAt(double at, double hz, double speed = 1, const std::function<void()>& prepare = {}) {
        waitFor(at);
        double stamp;
        {
            Lock lock(client_);
            stamp = heardLocked();
        }
        if (prepare) prepare();
        Lock lock(client_);
        pa_operation_unref(pa_stream_flush(stream_, nullptr, nullptr));
        hz_ = hz;
        left_ = int64_t(std::max(seconds_ - stamp, 0.0) / speed * kRate);
        write(size_t(kRate / 10) * sizeof(float));
        return stamp;
    }

    // Waits until the sink has taken all that was written (or the tone was paused).
    bool waitForEnd(double timeoutSeconds = 20) {
        if (corked_) return true;
        for (int i = 0; i < int(timeoutSeconds * 100); ++i) {
            {
                Lock lock(client_);
                heardLocked();
                const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
                if (left_ == 0 && timing && !timing->playing) return true;
            }
            ::usleep(10'000);
        }
        return false;
    }

private:
    using Lock = ThreadedPulseClient::Lock;

    double heardLocked() {
        client_.complete(pa_stream_update_timing_info(stream_, nullptr, nullptr));
        const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
        if (!timing || timing->read_index_corrupt) return 0;
        const double read = double(std::max<int64_t>(timing->read_index, 0)) / sizeof(float) / kRate;
        const double held = double(timing->sink_usec) / 1e6;
        const double age = timing->playing ? double(pa_timeval_age(&timing->timestamp)) / 1e6 : 0;
        return std::max(read - held, 0.0) + age;
    }

    void write(size_t bytes) {
        std::vector<float> samples(std::min<int64_t>(int64_t(bytes / sizeof(float)), left_));
        if (samples.empty()) return;
        for (float& s : samples) {
            s = float(0.5 * std::sin(phase_));
            phase_ = std::fmod(phase_ + 2 * std::numbers::pi * hz_ / kRate, 2 * std::numbers::pi);
        }
        pa_stream_write(stream_, samples.data(), samples.size() * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE);
        left_ -= int64_t(samples.size());
    }

    double hz_;
    double seconds_;
    double phase_ = 0;
    int64_t left_;
    bool corked_ = false;
    pa_stream* stream_ = nullptr;  // the client's
    // Last, so that its loop stops before the tone's state goes.
    ThreadedPulseClient client_;
};

}  // namespace quorilo::test
