// The system-audio tap against clients whose every sample carries its own
// index, at the buffer sizes clients ask for (paplay's and pacat's defaults let
// the sink render about 2 s ahead): what of a client that starts during the
// recording, or plays already when it starts, reaches the recording; that
// nothing comes twice; and where the client's first sample lands. What the tap
// loses is held against a reference recorder (parec on the same playback stream)
// attached as soon after the tap as a new process can, in the same run: whatever
// the machine's load costs, it costs both.
#include <gtest/gtest.h>
#include <pulse/subscribe.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>

#include "audio/pulse_context.h"
#include "capture/audio_process_list.h"
#include "capture/capture_signals.h"
#include "capture/fake_process_source.h"
#include "capture/meeting_detector.h"
#include "capture/meeting_latency_hold.h"
#include "capture/pulse_clients.h"
#include "capture/system_audio_tap.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;  // the test daemon's speaker
constexpr int64_t kFrames = kRate;  // one second of signal
constexpr int64_t kLow = 16384;

// Stereo s16: left carries the index's low 14 bits, right the rest, each plus
// one so that silence reads as no sample.
std::vector<int16_t> counterSignal() {
    std::vector<int16_t> out;
    for (int64_t i = 0; i < kFrames; ++i) {
        out.push_back(static_cast<int16_t>(i % kLow + 1));
        out.push_back(static_cast<int16_t>(i / kLow + 1));
    }
    return out;
}

int64_t indexOf(float left, float right) {
    const long l = std::lround(left * 32768.0f), r = std::lround(right * 32768.0f);
    if (l < 1 || l > kLow || r < 1) return -1;
    return (l - 1) + kLow * (r - 1);
}

void writeFile(const std::filesystem::path& file, const std::vector<int16_t>& samples, bool wav) {
    std::ofstream out(file, std::ios::binary);
    const auto bytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    if (wav) {
        out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(2), u32(kRate),
            u32(kRate * 4), u16(4), u16(16), out.write("data", 4), u32(bytes);
    }
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

// The sample indices of what the tap handed on, one per frame (-1: no counter).
class CounterSink {
public:
    void operator()(const audio::AudioBufferView& b) {
        const auto* s = static_cast<const float*>(b.data[0]);
        std::lock_guard g(lock_);
        for (size_t i = 0; i < b.frames; ++i) {
            const int64_t index = indexOf(s[i * 2], s[i * 2 + 1]);
            indices_.push_back(index);
        
            last_ = std::max(last_, index);
        }
    }
    int64_t last() {
        std::lock_guard g(lock_);
        return last_;
    }
    std::vector<int64_t> indices() {
        std::lock_guard g(lock_);
        return indices_;
    }

private:
    std::mutex lock_;
    std::vector<int64_t> indices_;
    int64_t last_ = -1;
};

struct Counted {
    int64_t first = -1;        // first index recorded
    int64_t position = 0;      // its frame in the recording
    int64_t repeated = 0;      // frames whose index did not move on
    std::vector<bool> present = std::vector<bool>(kFrames);
};

Counted count(const std::vector<int64_t>& indices) {
    Counted c;
    int64_t previous = -1;
    for (size_t at = 0; at < indices.size(); ++at) {
        const int64_t i = indices[at];
        if (i < 0 || i >= kFrames) continue;
        if (previous < 0) {
            c.first = i;
            c.position = static_cast<int64_t>(at);
        } else if (i <= previous) {
            ++c.repeated;
        }
        c.present[static_cast<size_t>(i)] = true;
        previous = std::max(previous, i);
    }
    return c;
}

// The playback streams the server announces: how many so far, and the latest one.
class StreamWatch {
public:
    explicit StreamWatch(const std::string& server) : context_(server, "watch") {
        context_.waitConnected(10s);
        listener_ = context_.addSubscriptionListener([this](pa_subscription_event_type_t e, uint32_t index) {
            if ((e & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_NEW ||
                (e & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT)
                return;
            std::lock_guard g(lock_);
            input_ = index;
            ++playbackCount_;
            changed_.notify_all();
        });
    }
    ~StreamWatch() { context_.removeListener(listener_); }
    int playbackCount() {
        std::lock_guard g(lock_);
        return playbackCount_;
    }
    uint32_t input() {
        std::lock_guard g(lock_);
        return input_;
    }
    // Waits, without polling, until more than `count` playback streams have appeared:
    // the reference attaches as soon after the tap as a new process can.
    bool waitForPlayback(int count, std::chrono::milliseconds timeout) {
        std::unique_lock g(lock_);
        return changed_.wait_for(g, timeout, [&] { return playbackCount_ > count; });
    }

private:
    audio::PulseContext context_;
    audio::PulseContext::ListenerId listener_ = 0;
    std::mutex lock_;
    std::condition_variable changed_;
    int playbackCount_ = 0;
    uint32_t input_ = 0;
};

// Starts `args` on the daemon with its output `fd` (1 or 2) on a pipe; returns
// the process and the pipe's reading end.
std::pair<pid_t, int> spawnPiped(const quorilo::test::PrivatePulse& pulse, std::vector<std::string> args,
                                 std::vector<std::string> extraEnv, int fd) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], fd);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("PULSE_SERVER=") && !entry.starts_with("PULSE_PROP=") && !entry.starts_with("LC_ALL="))
            env.emplace_back(entry);
    }
    env.push_back("PULSE_SERVER=" + pulse.server());
    env.push_back("LC_ALL=C");
    for (auto& e : extraEnv) env.push_back(std::move(e));
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + args[0]);
    }
    return {pid, fds[0]};
}

// A bare `parec --monitor-stream` on one playback stream: which samples it
// hears, and where it places index 0, from when its first samples reach us.
class MonitorReference {
public:
    MonitorReference(const quorilo::test::PrivatePulse& pulse, uint32_t input) {
        std::tie(pid_, fd_) =
            spawnPiped(pulse,
                       {"parec", "--monitor-stream=" + std::to_string(input), "--raw", "--format=s16le",
                        "--rate=48000", "--channels=2", "--latency-msec=20"},
                       {}, 1);
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorReference() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reader_.join();
        ::close(fd_);
    }

    std::optional<Clock::time_point> index0() {
        std::lock_guard g(lock_);
        return index0_;
    }

    // How late parec's reads came at this moment of this run: each read places index
    // 0 anew, and the median of those places lies this far past the earliest. On a
    // quiet machine a few milliseconds; a busy one delays the reader, and index0()
    // with it, by that much.
    double readLatenessMs() {
        std::lock_guard g(lock_);
        if (!index0_ || places_.empty()) return 0;
        std::vector<Clock::time_point> sorted = places_;
        std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
        return std::chrono::duration<double, std::milli>(sorted[sorted.size() / 2] - *index0_).count();
    }

    // Which indices parec heard (none until it has heard one).
    std::vector<bool> heard() {
        std::lock_guard g(lock_);
        return index0_ ? heard_ : std::vector<bool>(kFrames);
    }

private:
    void read() {
        std::vector<char> buffer(1 << 16);
        std::vector<char> carry;
        for (;;) {
            const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
            if (n <= 0) return;
            const auto now = Clock::now();
            carry.insert(carry.end(), buffer.begin(), buffer.begin() + n);
            const size_t whole = carry.size() / 4;
            for (size_t k = 0; k < whole; ++k) {
                int16_t lr[2];
                std::memcpy(lr, carry.data() + k * 4, 4);
                const int64_t index = indexOf(lr[0] / 32768.0f, lr[1] / 32768.0f);
                std::lock_guard g(lock_);
                if (index < 0 || index >= kFrames) continue;
                heard_[static_cast<size_t>(index)] = true;
                // What has arrived ends now; the sample lies as far back as the frames after it.
                // A read only ever comes late (parec or this thread waited for a processor):
                // the earliest that any read puts index 0 is where it was heard.
                const double back = static_cast<double>(static_cast<int64_t>(whole - k) + index) / kRate;
                const auto at =
                    now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(back));
                if (!index0_ || at < *index0_) index0_ = at;
                // Every sample of one read places index 0 at the same moment: one place a read.
                if (k + 1 == whole && places_.size() < kPlaces) places_.push_back(at);
            }
            carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(whole * 4));
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::optional<Clock::time_point> index0_;
    static constexpr size_t kPlaces = 200;  // the first reads: the client's first seconds
    std::vector<Clock::time_point> places_;
    std::vector<bool> heard_ = std::vector<bool>(kFrames);
};

// A client that plays the signal to its end, telling (-v) when the server
// started its playback.
class Player {
public:
    Player(const quorilo::test::PrivatePulse& pulse, const std::filesystem::path& raw, const std::filesystem::path& wav,
           std::optional<int> latencyMs, bool paplay) {
        std::vector<std::string> args;
        if (paplay) {
            args = {"paplay", "-v", wav.string()};
        } else {
            args = {"pacat", "-v", "--playback", "--raw", "--format=s16le", "--rate=48000", "--channels=2"};
            if (latencyMs) args.push_back("--latency-msec=" + std::to_string(*latencyMs));
            args.push_back(raw.string());
        }
        std::tie(pid_, fd_) = spawnPiped(pulse, args, {"PULSE_PROP=application.process.binary=qcounter"}, 2);
        reader_ = std::thread([this] {
            std::string text;
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
                text.append(buffer, static_cast<size_t>(n));
                if (started_.load() == 0 && text.find("Stream started") != std::string::npos)
                    started_ = Clock::now().time_since_epoch().count();
            }
        });
    }
    ~Player() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        reader_.join();
        ::close(fd_);
    }
    bool finished() {
        if (pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = -1;
        return true;
    }
    // When the server said its playback started.
    std::optional<Clock::time_point> started() const {
        const auto t = started_.load();
        if (t == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(t));
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::atomic<Clock::rep> started_{0};
};

struct Case {
    const char* client;
    std::optional<int> latencyMs;  // none: the client's default
    bool paplay = false;
    bool lateAttach = false;  // the client plays before the tap attaches to it
};

// One client per buffer size a client may ask for, and the race of a client
// whose first write beats the tap's attach.
const Case kCases[] = {
    {"pacat 20 ms", 20},
    {"pacat 200 ms", 200},
    {"pacat 500 ms", 500},
    {"pacat default", std::nullopt},
    {"paplay", std::nullopt, true},
    {"pacat 500 ms, attached once playing", 500, false, true},
    {"pacat default, attached once playing", std::nullopt, false, true},
    {"paplay, attached once playing", std::nullopt, true, true},
};

class TapCounterTest : public ::testing::Test {
protected:
    quorilo::test::PrivatePulse pulse{{"module-sine-source source_name=mic"}};
    quorilo::test::ScratchDir dir;
    audio::PulseContext context{pulse.server()};
    std::filesystem::path raw = dir / "counter.raw", wav = dir / "counter.wav";

    void SetUp() override {
        ASSERT_TRUE(context.waitConnected(10s));
        const auto signal = counterSignal();
        writeFile(raw, signal, false);
        writeFile(wav, signal, true);
    }

    struct Run {
        Counted counted;
        double index0Ms = 0;  // where the tap put index 0, against where parec heard it
        double parecLatenessMs = 0;  // how late parec's reads came meanwhile (its own uncertainty)
        // From the first sample either recorder got on: the samples the tap lacks, and those parec lacks.
        int64_t tapLacks = 0, parecLacks = 0;
    };

    // Records one client that starts `clientFirst` before the recording or after it.
    // `slowFile`: making the recording's file takes a while (a slow disk, a busy machine).
    Run record(const Case& c, bool clientFirst, StreamWatch& watch, bool slowFile = false) {
        SystemAudioTap tap(context, TapSelection{"qcounter"});
        // The race forced: the client's first write wins, and the server has
        // played it for a while before the tap attaches.
        auto attachNow = std::make_shared<std::atomic<bool>>(false);
        if (c.lateAttach) tap.holdAttachForTests([attachNow] { return attachNow->load(); });
        auto fileMay = std::make_shared<std::atomic<bool>>(!slowFile);
        tap.holdFileForTests([fileMay] { return fileMay->load(); });
        auto sink = std::make_shared<CounterSink>();
        tap.onBuffer = [sink](const audio::AudioBufferView& b) { (*sink)(b); };
        const int streams = watch.playbackCount();
        std::optional<Player> player;
        // Attached to the client's stream just after the tap (or as it sets out to).
        std::optional<MonitorReference> reference;
        auto play = [&] {
            player.emplace(pulse, raw, wav, c.latencyMs, c.paplay);
            EXPECT_TRUE(watch.waitForPlayback(streams, 10s));
        };
        auto playAWhile = [&] {
            EXPECT_TRUE(test::waitFor([&] { return player->started().has_value(); }, 10s));
            std::this_thread::sleep_until(player->started().value_or(Clock::now()) + 200ms);
        };
        if (clientFirst) {
            play();
            playAWhile();
        }
        const auto origin = Clock::now();
        tap.origin = origin;
        std::atomic<int> started{-1};
        tap.start(dir / (std::string("tap-") + std::to_string(runs_++) + ".m4a"),
                  [&](std::exception_ptr e) { started = e ? 1 : 0; });
        if (clientFirst) {
            // The tap attaches to the playing client while its file is still being made.
            EXPECT_TRUE(test::waitFor([&] { return tap.attachedStreams() > 0; }, 10s)) << "not attached";
            reference.emplace(pulse, watch.input());
            if (slowFile) std::this_thread::sleep_for(300ms);
            *fileMay = true;
        }
        EXPECT_TRUE(test::waitFor([&] { return started >= 0; }));
        EXPECT_EQ(started, 0);
        if (!clientFirst) {
            play();
            if (!c.lateAttach) reference.emplace(pulse, watch.input());
        }
        if (c.lateAttach) {
            playAWhile();
            *attachNow = true;
            reference.emplace(pulse, watch.input());
        }
        // The last sample reaches the recording; a client that lost it has ended by then.
        test::waitFor([&] { return sink->last() == kFrames - 1 || (player->finished() && sink->last() < 0); }, 10s);
        EXPECT_TRUE(test::waitFor([&] { return player->finished(); }, 10s));
        tap.stop();

        Run run;
        run.counted = count(sink->indices());
        const auto heard = reference->index0();
        EXPECT_TRUE(heard.has_value()) << "parec heard nothing of the client";
        if (!heard) return run;
        const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        const double index0 = static_cast<double>(run.counted.position - run.counted.first) * 1000.0 / kRate;
        run.index0Ms = ms(origin - *heard) + index0;
        run.parecLatenessMs = reference->readLatenessMs();
        // From the first sample either got on, each lacks what it lost: what the sink
        // rendered before it listened, and what a sound server too busy to keep up
        // dropped for everyone.
        const std::vector<bool> parec = reference->heard();
        int64_t from = run.counted.first;
        for (int64_t i = 0; i < kFrames; ++i)
            if (parec[static_cast<size_t>(i)]) {
                from = std::min(from, i);
                break;
            }
        for (int64_t i = std::max<int64_t>(from, 0); i < kFrames; ++i) {
            run.tapLacks += run.counted.present[static_cast<size_t>(i)] ? 0 : 1;
            run.parecLacks += parec[static_cast<size_t>(i)] ? 0 : 1;
        }
        return run;
    }

    // The tap loses no more than parec, attached just after it, plus one sink block
    // (25 ms); nothing comes twice; index 0 lands where parec heard it, within 50 ms
    // and what parec's own reads were late by at that moment.
    static void expectAtMostOneSinkBlockLost(const Run& run) {
        ASSERT_GE(run.counted.first, 0) << "nothing of the client was recorded";
        EXPECT_LE(run.tapLacks, run.parecLacks + kRate * 25 / 1000)
            << "first index recorded " << run.counted.first << "; parec lacks " << run.parecLacks;
        EXPECT_EQ(run.counted.repeated, 0);
        std::printf("index 0 %.1f ms from where parec heard it; its reads %.1f ms late\n", run.index0Ms,
                    run.parecLatenessMs);
        EXPECT_LE(std::abs(run.index0Ms), 50.0 + run.parecLatenessMs)
            << "index 0 against where parec heard it (its reads " << run.parecLatenessMs << " ms late)";
    }

private:
    int runs_ = 0;
};

TEST_F(TapCounterTest, ClientStartingDuringTheRecordingLosesAtMostOneSinkBlock) {
    StreamWatch watch(pulse.server());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.client);
        expectAtMostOneSinkBlockLost(record(c, false, watch));
    }
}

// Making the file takes a while on a slow disk or a busy machine: the clients
// already playing are attached meanwhile, and what they play then is kept.
TEST_F(TapCounterTest, ClientsPlayingAreAttachedWhileTheFileIsMade) {
    StreamWatch watch(pulse.server());
    for (const Case& c : {Case{"pacat 20 ms", 20}, Case{"pacat 200 ms", 200}}) {
        SCOPED_TRACE(c.client);
        expectAtMostOneSinkBlockLost(record(c, true, watch, true));
    }
}

// A detected call holds the output's latency, so a recording of it started while
// the call's application plays loses no more than one sink block of what it played.
TEST_F(TapCounterTest, ClientPlayingWhenAMeetingRecordingStartsLosesAtMostOneSinkBlock) {
    quorilo::test::coreApp();
    test::FakeApp zoom(pulse.server(), "mic", {{"application.process.binary", "zoom"}});
    AudioProcessList list(pulse.server());
    test::ManualTimer::State timer;
    MeetingDetector detector(list, std::make_unique<test::ManualTimer>(timer), static_cast<int32_t>(::getpid()));
    MeetingLatencyHold hold(detector, context);
    test::waitForList(list, [&](const auto& l) {
        const auto* p = test::findPid(l, zoom.pid());
        return p && p->isRunningInput;
    });
    detector.start();
    // Confirmed by a later poll that sees the call again.
    ASSERT_TRUE(quorilo::test::waitUntil([&] {
        if (!detector.meeting() && timer.tick) timer.tick();
        return detector.meeting().has_value();
    }));
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return hold.inPlace(); }));

    StreamWatch watch(pulse.server());
    for (const Case& c : kCases) {
        if (c.lateAttach) continue;
        SCOPED_TRACE(c.client);
        // What the sink had rendered ahead when the tap's stream was attached is all it may lack.
        expectAtMostOneSinkBlockLost(record(c, true, watch));
    }
}

}  // namespace
}  // namespace quorilo::capture
