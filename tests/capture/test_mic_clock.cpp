// The microphone's file on the recording's clock, against a daemon of the
// test's own whose input is a pipe that the test fills in real time: an input
// that wakes late, and one that stalls mid-way, leave silence at their
// wall-clock place, and the file is as long as the recording, from its start to its stop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <numbers>

#include "audio/pulse_context.h"
#include "capture/capture_signals.h"
#include "capture/mic_recorder.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::level;

// Writes a 440 Hz tone into the daemon's pipe source in real time, 10 ms at a
// time, during the given spans of seconds after `origin`; nothing in between.
void feed(const std::filesystem::path& fifo, Clock::time_point origin, std::vector<std::pair<double, double>> spans) {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::vector<int16_t> chunk(480);
    int64_t n = 0;
    for (const auto& [from, to] : spans) {
        for (double t = from; t < to; t += 0.01) {
            std::this_thread::sleep_until(origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
            for (auto& v : chunk) v = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(n++) / 48000));
            ASSERT_EQ(::write(fd, chunk.data(), chunk.size() * 2), static_cast<ssize_t>(chunk.size() * 2));
        }
    }
    ::close(fd);
}

TEST(MicClockTest, LateAndStalledInputLeaveSilenceAtTheirWallClockPlace) {
    quorilo::test::ScratchDir dir;
    const auto fifo = dir / "mic.fifo";
    quorilo::test::PrivatePulse pulse{
        {"module-pipe-source source_name=mic file=" + fifo.string() + " format=s16le rate=48000 channels=1"}};
    ASSERT_TRUE(pulse.run({"pactl", "set-default-source", "mic"}));
    audio::PulseContext context{pulse.server()};
    ASSERT_TRUE(context.waitConnected(10s));

    MicRecorder mic(context, false);
    const auto origin = Clock::now();
    mic.origin = origin;
    std::atomic<int> started{-1};
    mic.start(dir / "mic.m4a", [&](std::exception_ptr e) { started = e ? 1 : 0; });
    ASSERT_TRUE(test::waitFor([&] { return started >= 0; }));
    ASSERT_EQ(started, 0);
    // The input's first audio comes a second late (a device waking up), and it
    // stalls for a second mid-way.
    feed(fifo, origin, {{1.0, 2.0}, {3.0, 4.0}});
    // The recording stops here; the recorder closes a while later (the other
    // recorder of the call closing first), and the file still ends at the stop.
    const auto end = Clock::now();
    mic.endAt(end);
    const double wall = std::chrono::duration<double>(end - origin).count();
    std::this_thread::sleep_for(300ms);
    mic.stop();

    const auto samples = test::load(dir / "mic.m4a");
    const double seconds = static_cast<double>(samples.size()) / 16000.0;
    EXPECT_NEAR(seconds, wall, 0.1);
    struct Window {
        double from, to;
        bool sounding;
    };
    for (const Window w : {Window{0.1, 0.9, false}, Window{1.1, 1.9, true}, Window{2.1, 2.9, false},
                           Window{3.1, 3.9, true}}) {
        SCOPED_TRACE(testing::Message() << w.from << "-" << w.to << " s");
        const double l = level(samples, 440, w.from, w.to);
        if (w.sounding)
            EXPECT_GT(l, 0.1);
        else
            EXPECT_LT(l, 0.01);
    }
}

}  // namespace
}  // namespace quorilo::capture
