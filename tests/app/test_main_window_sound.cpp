// The main window's playback against the real PulseAudio daemon of the test
// services: what a listener hears on a private sink's monitor when the window
// that plays goes away.
#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>
#include <cmath>

#include "app/main_window/note_detail.h"
#include "audio/playback_pulse.h"
#include "audio/pulse_context.h"
#include "audio/player_monitor.h"
#include "main_window_fixture.h"
#include "support/audio_fixtures.h"

using namespace quorilo;
using namespace quorilo::app;
using namespace quorilo::app::testing;
using namespace std::chrono_literals;

namespace {

float loudest(const std::vector<float>& samples, size_t from) {
    float peak = 0;
    for (size_t i = from; i < samples.size(); ++i) peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

TEST(MainWindowSound, ClosingTheWindowSilencesTheNoteThatPlays) {
    auto server = test::playbackTestServer();
    if (!server) GTEST_SKIP() << "needs the test PulseAudio daemon (scripts/test-services.sh)";
    // The window, and the player in it, go before the server connection they play through.
    test::PrivateSink sink;
    audio::PulseContext context(*server);
    ASSERT_TRUE(context.waitConnected(10s));
    WindowFixture f;
    f.realPlayback = audio::pulsePlaybackOpener(context);
    const auto tone = test::converted("window-sound-tone.m4a", test::toneWAV(440, 30, 44100, 1), "-c:a aac");
    int64_t id = f.addNote("Tone", 1714555800000, false, [&](library::Note& n) {
        n.audioFile = "tone.m4a";
        std::filesystem::copy_file(tone, f.paths.audio() / "tone.m4a");
    });
    MainWindow& w = f.open();
    f.select(id);
    ASSERT_TRUE(w.detail());
    ASSERT_TRUE(test::waitUntil([&] { return w.detail()->player().durationMs() > 0; }));
    w.detail()->player().play();
    ASSERT_TRUE(test::waitUntil([&] { return w.detail()->player().currentMs() > 300; }));
    {
        test::MonitorRecording before(sink, f.dir / "before.raw");
        ASSERT_TRUE(before.catchUp(0.5));
        ASSERT_GT(loudest(before.stop(), 0), 0.2f) << "the tone is heard while the window is open";
    }

    // With a tray, closing the main window only hides it.
    w.close();
    EXPECT_FALSE(w.detail()->player().isPlaying());
    test::MonitorRecording after(sink, f.dir / "after.raw");
    ASSERT_TRUE(after.catchUp(1.5));
    // The first half second may still hold what the server had buffered.
    EXPECT_LT(loudest(after.stop(), test::PrivateSink::kRate / 2), 0.01f) << "the note still sounds with no window";
}

}  // namespace
