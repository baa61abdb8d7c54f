// The system-audio tap against a daemon of the test's own with stand-in
// applications playing tones: which applications it records, streams that
// start late or stop early, and a file that follows the wall clock.
#include <gtest/gtest.h>
#include <pulse/stream.h>

#include <atomic>
#include <future>

#include "audio/pulse_context.h"
#include "capture/capture_signals.h"
#include "capture/system_audio_tap.h"
#include "support/audio_fixtures.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
using test::level;

const std::map<std::string, std::string> kZoom = {{"application.process.binary", "zoom"}};
const std::map<std::string, std::string> kFirefox = {{"application.process.binary", "firefox"}};

class TapTest : public ::testing::Test {
protected:
    quorilo::test::PrivatePulse pulse;
    quorilo::test::ScratchDir dir;
    audio::PulseContext context{pulse.server()};

    void SetUp() override { ASSERT_TRUE(context.waitConnected(10s)); }

    void start(SystemAudioTap& tap, const std::filesystem::path& file) {
        std::atomic<int> result{-1};
        tap.start(file, [&](std::exception_ptr e) { result = e ? 1 : 0; });
        ASSERT_TRUE(test::waitFor([&] { return result >= 0; }));
        ASSERT_EQ(result, 0);
    }
};

// A sound-server thread that no longer answers costs the stop one wait: the
// release that follows the stop (as the capture controller lets a tap go) has
// nothing left to wait for.
TEST_F(TapTest, StopAndReleaseWaitOnceForAHungSoundServer) {
    auto tap = std::make_unique<SystemAudioTap>(context, TapSelection{});
    start(*tap, dir / "system.m4a");
    std::promise<void> resume;
    context.post([answer = resume.get_future().share()](pa_context*) { answer.wait(); });
    const auto begun = std::chrono::steady_clock::now();
    tap->stop();
    tap.reset();
    const auto took = std::chrono::steady_clock::now() - begun;
    resume.set_value();
    EXPECT_LT(took, 10s) << "the stop waited for the server more than once ("
                         << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms)";
    EXPECT_TRUE(std::filesystem::exists(dir / "system.m4a"));
}

TEST_F(TapTest, MeetingRecordingHoldsOnlyThatApplicationAndPicksUpLateStreams) {
    auto zoomTone = test::rawTone(dir.path(), 440, 20);
    auto firefoxTone = test::rawTone(dir.path(), 1000, 20);
    auto firefox = test::playTone(pulse, firefoxTone, kFirefox);
    SystemAudioTap tap(context, TapSelection{"us.zoom"});
    int buffers = 0;
    tap.onBuffer = [&](const audio::AudioBufferView& b) {
        ++buffers;
        EXPECT_LE(b.channels, 2);
    };
    const auto file = dir / "system.m4a";
    start(tap, file);
    std::this_thread::sleep_for(1s);
    auto zoom = test::playTone(pulse, zoomTone, kZoom);  // starts after the recording
    ASSERT_TRUE(test::waitFor([&] { return tap.attachedStreams() == 1; }));
    std::this_thread::sleep_for(2s);
    tap.stop();

    auto samples = test::load(file);
    const double seconds = samples.size() / 16000.0;
    // The last second but the stop's own moment holds Zoom's tone alone.
    EXPECT_GT(level(samples, 440, seconds - 1.3, seconds - 0.3), 0.15);
    EXPECT_LT(level(samples, 1000, 0.0, seconds), 0.02);
    EXPECT_LT(level(samples, 440, 0.1, 0.8), 0.02);  // before it started
    EXPECT_GT(buffers, 10);
}

TEST_F(TapTest, AllButThisProgramExcludesOurOwnStream) {
    auto otherTone = test::rawTone(dir.path(), 700, 20);
    auto other = test::playTone(pulse, otherTone, kFirefox);
    // This program plays a 1500 Hz tone itself, on its own connection.
    std::atomic<bool> playing{false};
    pa_stream* s = nullptr;
    context.post([&](pa_context* c) {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
        s = pa_stream_new(c, "own", &spec, nullptr);
        pa_stream_set_write_callback(
            s,
            [](pa_stream* st, size_t bytes, void*) {
                static size_t at = 0;
                std::vector<float> v(bytes / sizeof(float));
                for (auto& x : v) x = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1500.0 * static_cast<double>(at++) / 48000));
                pa_stream_write(st, v.data(), v.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            },
            nullptr);
        pa_stream_connect_playback(s, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
        playing = true;
    });
    ASSERT_TRUE(test::waitFor([&] { return playing.load(); }));
    SystemAudioTap tap(context, TapSelection{});
    const auto file = dir / "system.m4a";
    start(tap, file);
    ASSERT_TRUE(test::waitFor([&] { return tap.attachedStreams() == 1; }));
    std::this_thread::sleep_for(2s);
    tap.stop();
    context.call(
        [&](pa_context*, std::function<void()> done) {
            pa_stream_disconnect(s);
            pa_stream_unref(s);
            done();
        },
        5s);
    auto samples = test::load(file);
    const double seconds = samples.size() / 16000.0;
    // Present against absent.
    EXPECT_GT(level(samples, 700, seconds - 1.3, seconds - 0.3), 0.15);
    EXPECT_LT(level(samples, 1500, 0.0, seconds), 0.02);
}

TEST_F(TapTest, StoppedClientLeavesSilenceAndTheFileFollowsTheWallClock) {
    auto tone = test::rawTone(dir.path(), 440, 1);  // plays one second, then ends
    SystemAudioTap tap(context, TapSelection{});
    const auto file = dir / "system.m4a";
    const auto before = std::chrono::steady_clock::now();
    start(tap, file);
    const auto after = std::chrono::steady_clock::now();
    {
        auto client = test::playTone(pulse, tone, kZoom);
        std::this_thread::sleep_for(3s);
    }
    ASSERT_TRUE(test::waitFor([&] { return tap.attachedStreams() == 0; }));
    std::this_thread::sleep_for(1s);
    const auto end = std::chrono::steady_clock::now();
    tap.stop();
    const double seconds = quorilo::test::probeDuration(file);
    // The file began somewhere inside start(): its length is the wall time from then, within 100 ms.
    EXPECT_GE(seconds, std::chrono::duration<double>(end - after).count() - 0.1);
    EXPECT_LE(seconds, std::chrono::duration<double>(end - before).count() + 0.1);
    auto samples = test::load(file);
    double loudest = 0;
    for (double t = 0; t + 0.25 < seconds; t += 0.25) loudest = std::max(loudest, level(samples, 440, t, t + 0.25));
    EXPECT_GT(loudest, 0.3);                                        // the second it played
    EXPECT_LT(level(samples, 440, seconds - 1.0, seconds), 0.02);  // silence after it ended
}

}  // namespace
}  // namespace quorilo::capture
