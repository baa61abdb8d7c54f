// The microphone recorder on sources of several channels, as most laptop and
// USB microphones are: channel 0 alone becomes the mono file, at its own level.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "audio/pulse_context.h"
#include "capture/capture_signals.h"
#include "capture/mic_recorder.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Feeds a pipe source at the real pace: 440 Hz on channel 0, 1000 Hz on every other.
class ChannelFeeder {
  public:
    // Opening a pipe for writing without blocking fails while nobody has it open for reading, so
    // the daemon's pipe source must be loaded before a feeder is made.
    ChannelFeeder(const fs::path& fifo, int channels)
        : fd_(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)), channels_(channels) {
        thread_ = std::thread([this] { run(); });
    }
    ~ChannelFeeder() {
        // The thread must be told to stop and joined before the descriptor is closed, or it could
        // write to a closed one.
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    void run() {
        constexpr size_t kFrames = 320;  // 20 ms at 16 kHz
        std::vector<int16_t> chunk(kFrames * static_cast<size_t>(channels_));
        auto next = std::chrono::steady_clock::now();
        // Counts frames since the start, so the sine continues smoothly from one chunk to the next
        // instead of restarting its phase.
        for (size_t at = 0; !stop_; at += kFrames) {
            for (size_t i = 0; i < kFrames; ++i) {
                const double t = static_cast<double>(at + i) / 16000;
                for (int c = 0; c < channels_; ++c) {
                    const double hz = c == 0 ? 440 : 1000;
                    // Samples are interleaved: with 2 channels, frame 3 of channel 1 lands at
                    // index 7. The peak is 0.4 of full scale, about 13106.
                    chunk[i * static_cast<size_t>(channels_) + static_cast<size_t>(c)] =
                        static_cast<int16_t>(0.4 * 32767 * std::sin(2 * std::numbers::pi * hz * t));
                }
            }
            // A full pipe (nobody records yet) drops the audio rather than blocking.
            [[maybe_unused]] auto written = ::write(fd_, chunk.data(), chunk.size() * sizeof(int16_t));
            // Stepping a fixed schedule keeps the time spent on computing and writing from adding
            // up as drift.
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
    }

    int fd_;
    int channels_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(MicRecorderChannels, OnlyChannelZeroOfTheSourceIsRecorded) {
    for (int channels : {2, 4}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        quorilo::test::ScratchDir dir;
        const fs::path fifo = dir / "mic.fifo";
        quorilo::test::PrivatePulse pulse({"module-pipe-source source_name=mic file=" + fifo.string() +
                                           " format=s16le rate=16000 channels=" + std::to_string(channels)});
        pulse.run({"pactl", "set-default-source", "mic"});
        audio::PulseContext context(pulse.server());
        ASSERT_TRUE(context.waitConnected(10s));
        // Declared after the daemon, so it stops writing before the daemon goes away; a write to a
        // pipe without a reader raises SIGPIPE.
        ChannelFeeder feeder(fifo, channels);

        const fs::path file = dir / "mic.m4a";
        MicRecorder recorder(context, false);
        std::promise<std::exception_ptr> started;
        recorder.start(file, [&](std::exception_ptr error) { started.set_value(error); });
        auto result = started.get_future();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        // A null exception pointer means the recorder started.
        ASSERT_FALSE(result.get());
        std::this_thread::sleep_for(2s);
        recorder.stop();

        const auto audio = test::load(file);
        ASSERT_GT(audio.size() / 16000.0, 1.5);
        // An averaging mixdown would fail both checks: with 2 channels each tone would come out
        // near 0.2, with 4 channels 440 Hz near 0.1 and 1000 Hz near 0.3.
        EXPECT_NEAR(test::level(audio, 440, 0.5, 1.5), 0.4, 0.05) << "channel 0 at its own level";
        EXPECT_LT(test::level(audio, 1000, 0.5, 1.5), 0.02) << "no other channel";
    }
}

}  // namespace
}  // namespace quorilo::capture
