// Recordings through the real capture controller on the sound server of
// $PULSE_SERVER, with the library in DATA_DIR. Each mode records a call: the
// applications of the "us.zoom" family (a client whose binary is "zoom") and the
// default input, and prints its figures as key=value pairs on one line.
//
// bench_recording cpu SECONDS DATA_DIR
//   Records for SECONDS with the live transcriber attached (a stand-in engine
//   that only measures loudness, so the recogniser's own cost stays out) and
//   prints the process's CPU time (user + system, every thread) from the start
//   to the moment both recorders have closed their files (the mix that follows
//   is not counted), the wall time from the start to the stop request (the
//   recording as the user sees it, which both files cover), and the seconds of
//   audio each recorder handed on.
// bench_recording stop SYSTEM_FILE MIC_FILE DATA_DIR
//   Stop-to-note: a recording whose recorders are stand-ins that find the two
//   capture files already written (as a call of the files' length leaves them),
//   stopped; prints the time from stop() to the note being in the library (the
//   real mix and import), and the mix's and the import's shares.
// bench_recording latency SECONDS TAP_DEVICE MIC_DEVICE DATA_DIR
//   Records for SECONDS while clicks a second apart play into the meeting
//   application's output and into the default input; stamps each click's
//   arrival in the recorders' buffer hand-off (what the live feed gets) and at a
//   bare record stream of TAP_DEVICE (the output's monitor) and of MIC_DEVICE
//   (the input) with 5 ms fragments, the moment the server has it for any
//   client, and prints the delays between the two (median, 99th percentile by
//   nearest rank, least, most).
#include <pulse/error.h>
#include <pulse/simple.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/pulse_context.h"
#include "bench/bench_timing.h"
#include "capture/capture_controller.h"
#include "library/library.h"
#include "library/paths.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "stt/builtin_engines.h"
#include "test_engine.h"
#include "transcription/live_transcriber.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quorilo;
using capture::CaptureController;
using capture::CaptureRecorder;
using quorilo::bench::Clock;
using quorilo::bench::cpuSeconds;
using quorilo::bench::seconds;

int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Turns the event loop until `done` holds or `timeout` passes.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll, deadline;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start(10);
    deadline.setSingleShot(true);
    deadline.start(timeout);
    loop.exec();
    return done();
}

void runFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Host : capture::CaptureHost {
    void enqueue(int64_t) override {}
    void toast(const std::string& text) override { std::fprintf(stderr, "bench_recording: toast: %s\n", text.c_str()); }
    void select(int64_t) override {}
    void showMainWindow() override {}
    void saved(int64_t, const std::string&, bool) override {}
    void log(const std::string& line) override { std::fprintf(stderr, "bench_recording: %s\n", line.c_str()); }
};

// A real recorder whose buffers are also shown to `probe` (before the live feed gets them).
class Observed final : public CaptureRecorder {
public:
    using Probe = std::function<void(const audio::AudioBufferView&)>;
    Observed(std::unique_ptr<CaptureRecorder> inner, Probe probe) : inner_(std::move(inner)), probe_(std::move(probe)) {}

    void start(const fs::path& file, Started started) override {
        inner_->onBuffer = [probe = probe_, next = onBuffer](const audio::AudioBufferView& b) {
            probe(b);
            if (next) next(b);
        };
        inner_->onFailure = onFailure;
        inner_->start(file, std::move(started));
    }
    void stop() override { inner_->stop(); }

private:
    std::unique_ptr<CaptureRecorder> inner_;
    Probe probe_;
};

// A recorder that finds its capture file already written.
class Prerecorded final : public CaptureRecorder {
public:
    explicit Prerecorded(fs::path source) : source_(std::move(source)) {}
    void start(const fs::path& file, Started started) override {
        std::error_code ec;
        fs::create_hard_link(source_, file, ec);
        if (ec) fs::copy_file(source_, file, ec);
        started(ec ? std::make_exception_ptr(std::runtime_error("cannot place " + source_.string())) : nullptr);
    }
    void stop() override {}

private:
    fs::path source_;
};

// One program's worth of recording parts over a library of its own.
struct Bench {
    explicit Bench(const fs::path& root) : paths(root / "data", root / "private"), store(root / "settings.json") {}

    library::Paths paths;
    library::SettingsStore store;
    library::Prefs prefs{store};
    library::Library library{paths};
    Host host;
    audio::PulseContext pulse;
    std::unique_ptr<transcription::LiveTranscriber> live;

    bool connect() {
        if (pulse.waitConnected(10s)) return true;
        std::fprintf(stderr, "bench_recording: no sound server\n");
        return false;
    }

    // The live transcriber on a stand-in engine, as a recording with the live transcript on drives it.
    void attachLiveTranscript() {
        transcription::LiveTranscriber::Services s;
        const stt::ModelDescriptor row = stt::AppleEngines::catalog().at(1);
        s.engine = [row](const std::optional<std::string>&) -> std::optional<stt::OfflineSpeech::EngineChoice> {
            return stt::OfflineSpeech::EngineChoice{row, std::make_shared<bench::EnergyTestEngine>()};
        };
        live = std::make_unique<transcription::LiveTranscriber>(library, prefs, s);
        prefs.setLiveTranscript(true);
        prefs.setDefaultLanguage("en");
    }

    CaptureController::Parts parts() {
        if (!live) prefs.setLiveTranscript(false);
        return CaptureController::standardParts(
            {pulse, library, prefs, [] { return true; }, live.get(), nullptr, host, paths.root()});
    }

    // Wraps the standard recorders: `probe(source, buffer)`, source 0 the tap, 1 the microphone.
    static void observe(CaptureController::Parts& parts, std::function<void(int, const audio::AudioBufferView&)> probe) {
        parts.makeTap = [make = parts.makeTap, probe](const capture::TapSelection& selection) {
            return std::make_unique<Observed>(make(selection), [probe](const audio::AudioBufferView& b) { probe(0, b); });
        };
        parts.makeMic = [make = parts.makeMic, probe](bool echoCancel) {
            return std::make_unique<Observed>(make(echoCancel), [probe](const audio::AudioBufferView& b) { probe(1, b); });
        };
    }
};

capture::CaptureSource call() {
    return capture::CaptureSource::meetingOf(capture::Meeting{"Zoom", "us.zoom", library::dateFromMs(1'700'000'000'000)});
}

bool startRecording(CaptureController& controller) {
    controller.start(call());
    if (runUntil([&] { return controller.isRecording(); }, 30s)) return true;
    std::fprintf(stderr, "bench_recording: the recording did not start: %s\n",
                 controller.lastError().value_or("no reason given").c_str());
    return false;
}

std::optional<int64_t> stopRecording(CaptureController& controller, std::optional<Clock::time_point>* saved = nullptr) {
    std::optional<std::optional<int64_t>> result;
    controller.stop([&](std::optional<int64_t> id) {
        if (saved) *saved = Clock::now();
        result = id;
    });
    if (!runUntil([&] { return result.has_value(); }, 30min) || !*result) {
        std::fprintf(stderr, "bench_recording: no note was saved: %s\n",
                     controller.lastError().value_or("no reason given").c_str());
        return std::nullopt;
    }
    return *result;
}

int cpu(double recordSeconds, const fs::path& root) {
    Bench bench(root);
    if (!bench.connect()) return 1;
    bench.attachLiveTranscript();
    auto parts = bench.parts();
    std::atomic<int64_t> frames[2] = {0, 0};
    std::atomic<int> rates[2] = {0, 0};
    Bench::observe(parts, [&](int source, const audio::AudioBufferView& b) {
        frames[source] += static_cast<int64_t>(b.frames);
        rates[source] = b.sampleRate;
    });
    // Both recorders have stopped when the result is made.
    double cpuAtStop = 0;
    parts.mix = [mix = parts.mix, &cpuAtStop](const std::vector<fs::path>& files, const fs::path& out,
                                              std::stop_token stop) {
        cpuAtStop = cpuSeconds();
        mix(files, out, stop);
    };
    CaptureController controller(std::move(parts));

    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    if (!startRecording(controller)) return 1;
    const auto left = std::chrono::duration<double>(recordSeconds) - (Clock::now() - t0);
    runFor(std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(left)));
    const auto wallAtStop = Clock::now();
    if (!stopRecording(controller)) return 1;
    auto heard = [&](int i) { return rates[i] ? double(frames[i]) / rates[i] : 0.0; };
    std::printf("cpu_s=%.3f wall_s=%.3f tap_audio_s=%.2f mic_audio_s=%.2f\n", cpuAtStop - cpu0,
                seconds(wallAtStop - t0), heard(0), heard(1));
    return 0;
}

int stop(const fs::path& system, const fs::path& mic, const fs::path& root) {
    Bench bench(root);
    auto parts = bench.parts();
    parts.makeTap = [system](const capture::TapSelection&) { return std::make_unique<Prerecorded>(system); };
    parts.makeMic = [mic](bool) { return std::make_unique<Prerecorded>(mic); };
    // The call lasts as long as its files: the controller's clock jumps over it.
    auto now = std::make_shared<std::atomic<int64_t>>(1'700'000'000'000);
    parts.clock = [now] { return library::dateFromMs(*now); };
    double mixSeconds = 0, importSeconds = 0;
    parts.mix = [mix = parts.mix, &mixSeconds](const std::vector<fs::path>& files, const fs::path& out,
                                               std::stop_token stop) {
        const auto t = Clock::now();
        mix(files, out, stop);
        mixSeconds = seconds(Clock::now() - t);
    };
    parts.importFile = [import = parts.importFile, &importSeconds](const fs::path& file, const std::string& title,
                                                                   library::Date createdAt,
                                                                   capture::CaptureController::Parts::Imported done) {
        const auto t = Clock::now();
        import(file, title, createdAt, [t, &importSeconds, done](int64_t id, std::exception_ptr error) {
            importSeconds = seconds(Clock::now() - t);
            done(id, error);
        });
    };
    CaptureController controller(std::move(parts));
    if (!startRecording(controller)) return 1;
    *now += 3'600'000;
    std::optional<Clock::time_point> saved;
    const auto t0 = Clock::now();
    const auto id = stopRecording(controller, &saved);
    if (!id || !saved) return 1;
    const auto note = bench.library.note(*id);
    std::printf("stop_s=%.3f mix_s=%.3f import_s=%.3f note_s=%.1f\n", seconds(*saved - t0), mixSeconds,
                importSeconds, note ? double(note->durationMs) / 1000 : 0.0);
    return 0;
}

// Percentile by nearest rank of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const size_t rank = static_cast<size_t>(std::ceil(p / 100 * double(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

// The moments clicks arrive in a stream of mono or interleaved float buffers: a
// click is the first loud frame after half a second of the stream without one.
class ClickClock {
public:
    void feed(const float* samples, size_t frames, int channels, int rate, int64_t arrivedNs) {
        std::lock_guard g(lock_);
        for (size_t i = 0; i < frames; ++i) {
            if (samples[i * static_cast<size_t>(channels)] > 0.3f) {
                if (quiet_ > rate / 2) at_.push_back(arrivedNs);
                quiet_ = 0;
            } else {
                ++quiet_;
            }
        }
    }
    std::vector<int64_t> arrivals() const {
        std::lock_guard g(lock_);
        return at_;
    }

private:
    mutable std::mutex lock_;
    std::vector<int64_t> at_;
    int64_t quiet_ = int64_t(1) << 40;
};

// A client that does nothing but record `device` in 5 ms fragments: when a click
// reaches it is when the server has it for any recording client.
class ServerListener {
public:
    static constexpr int kRate = 48000;
    explicit ServerListener(std::string device) : device_(std::move(device)) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(kFrames * sizeof(float));
        int error = 0;
        stream_ = pa_simple_new(nullptr, "bench_recording", PA_STREAM_RECORD, device_.c_str(), "Reference", &spec,
                                nullptr, &attr, &error);
        if (!stream_) throw std::runtime_error("cannot record " + device_ + ": " + pa_strerror(error));
        thread_ = std::thread([this] { run(); });
    }
    ~ServerListener() {
        stop_ = true;
        thread_.join();
        pa_simple_free(stream_);
    }
    const ClickClock& clicks() const { return clicks_; }

private:
    static constexpr size_t kFrames = kRate / 200;  // 5 ms

    void run() {
        std::vector<float> buffer(kFrames);
        int error = 0;
        while (!stop_ && pa_simple_read(stream_, buffer.data(), buffer.size() * sizeof(float), &error) == 0)
            clicks_.feed(buffer.data(), buffer.size(), 1, kRate, nowNs());
    }

    std::string device_;
    pa_simple* stream_ = nullptr;
    ClickClock clicks_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Each arrival in the feed against the last arrival of a click at the server before it.
std::vector<double> delaysMs(const std::vector<int64_t>& feed, std::vector<int64_t> server) {
    std::sort(server.begin(), server.end());
    std::vector<double> delays;
    for (int64_t t : feed) {
        auto it = std::upper_bound(server.begin(), server.end(), t);
        if (it == server.begin()) continue;
        const double ms = double(t - *std::prev(it)) / 1e6;
        if (ms < 1000) delays.push_back(ms);  // the clicks are a second apart
    }
    std::sort(delays.begin(), delays.end());
    return delays;
}

int latency(double recordSeconds, const std::string& tapDevice, const std::string& micDevice, const fs::path& root) {
    Bench bench(root);
    if (!bench.connect()) return 1;
    bench.attachLiveTranscript();
    std::unique_ptr<ServerListener> server[2];
    try {
        server[0] = std::make_unique<ServerListener>(tapDevice);
        server[1] = std::make_unique<ServerListener>(micDevice);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_recording: %s\n", e.what());
        return 1;
    }
    auto parts = bench.parts();
    ClickClock feed[2];
    Bench::observe(parts, [&](int source, const audio::AudioBufferView& b) {
        feed[source].feed(static_cast<const float*>(b.data[0]), b.frames, b.channels, b.sampleRate, nowNs());
    });
    CaptureController controller(std::move(parts));
    if (!startRecording(controller)) return 1;
    runFor(std::chrono::milliseconds(static_cast<int64_t>(recordSeconds * 1000)));
    if (!stopRecording(controller)) return 1;

    const char* names[2] = {"tap", "mic"};
    for (int source = 0; source < 2; ++source) {
        const auto delays = delaysMs(feed[source].arrivals(), server[source]->clicks().arrivals());
        const char* n = names[source];
        std::printf("%s_clicks=%zu %s_median_ms=%.1f %s_p99_ms=%.1f %s_min_ms=%.1f %s_max_ms=%.1f%s", n, delays.size(), n,
                    percentile(delays, 50), n, percentile(delays, 99), n, delays.empty() ? 0.0 : delays.front(), n,
                    delays.empty() ? 0.0 : delays.back(), source == 0 ? " " : "\n");
        if (delays.empty()) std::fprintf(stderr, "bench_recording: no click reached the %s's feed\n", n);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "cpu" && argc == 4) return cpu(std::stod(argv[2]), argv[3]);
    if (mode == "stop" && argc == 5) return stop(argv[2], argv[3], argv[4]);
    if (mode == "latency" && argc == 6) return latency(std::stod(argv[2]), argv[3], argv[4], argv[5]);
    std::fprintf(stderr,
                 "usage: bench_recording cpu SECONDS DATA_DIR | stop SYSTEM_FILE MIC_FILE DATA_DIR |"
                 " latency SECONDS TAP_DEVICE MIC_DEVICE DATA_DIR\n");
    return 2;
}
