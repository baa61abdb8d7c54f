// The player against the real PulseAudio daemon of the test services: each test
// plays into a null sink of its own and records that sink's monitor with
// parecord, then measures what was heard (length, pitch, where a change began)
// and holds the player's published position against it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QTimer>

#include "audio/player.h"
#include "audio/playback_pulse.h"
#include "audio/playback_source.h"
#include "audio/pulse_context.h"
#include "player_monitor.h"
#include "player_tone.h"
#include "reference_tone.h"
#include "support/audio_fixtures.h"
#include "support/damaged_media.h"
#include "support/private_pulse.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr int kRate = test::PrivateSink::kRate;

fs::path tone(double seconds, const std::string& extension = "m4a", const std::string& args = "-c:a aac") {
    return test::converted("pulse-tone-" + std::to_string(int(seconds * 1000)) + "ms." + extension,
                           test::toneWAV(440, seconds, 44100, 2), args);
}

// Waits (turning the event loop) until the backend has played to `seconds`.
bool playsTo(const PlaybackBackend& backend, double seconds) {
    return test::waitUntil([&] { return backend.currentTime() >= seconds; });
}

class PlayerOnPulse : public ::testing::Test {
protected:
    void SetUp() override {
        auto server = test::playbackTestServer();
        if (!server) GTEST_SKIP() << "needs the test PulseAudio daemon (scripts/test-services.sh)";
        test::coreApp();
        sink = std::make_unique<test::PrivateSink>();
        context = std::make_unique<PulseContext>(*server);
        ASSERT_TRUE(context->waitConnected(10s));
    }
    void TearDown() override {
        if (sink) {
            EXPECT_TRUE(test::waitUntil([&] { return sink->streams() == 0; })) << "a stream was left";
        }
        context.reset();
        sink.reset();
    }

    std::unique_ptr<test::MonitorRecording> record() {
        return std::make_unique<test::MonitorRecording>(*sink, scratch / "monitor.raw");
    }

    // What the monitor heard of a reference tone at `hz` for `seconds`, and the
    // moment `change` stamps (a pause, or none).
    template <typename Change>
    std::pair<std::vector<float>, double> reference(double hz, double seconds, Change change) {
        auto recording = record();
        test::ReferenceTone tone(*test::playbackTestServer(), sink->name(), hz, seconds);
        const double stamp = change(tone);
        EXPECT_TRUE(tone.waitForEnd()) << "the reference tone never ended";
        EXPECT_TRUE(recording->catchUp());
        return {recording->stop(), stamp};
    }

    // The backend of a file, driven directly where a test needs the position at an exact moment;
    // returned once the file is open.
    std::unique_ptr<PlaybackBackend> open(const fs::path& file, PlaybackEvents events = {}) {
        auto backend = pulsePlaybackOpener(*context)(file, std::move(events));
        if (backend && !test::waitUntil([&] { return backend->isOpen(); })) return nullptr;
        return backend;
    }

    // Loads a file into the player and waits until it is open.
    static bool loaded(Player& player, const fs::path& file) {
        player.load(file);
        return test::waitUntil([&] { return player.durationMs() > 0; });
    }

    std::unique_ptr<test::PrivateSink> sink;
    std::unique_ptr<PulseContext> context;
    test::ScratchDir scratch;
};

// The tone's length: 4 s keeps the suite quick; QUORILO_TEST_PLAYER_TONE_SECONDS=10
// measures the full figures (the allowed error scales with it: 0.1 s in 10 s).
double toneSeconds() {
    const char* given = std::getenv("QUORILO_TEST_PLAYER_TONE_SECONDS");
    return given && *given ? std::stod(given) : 4.0;
}

TEST_F(PlayerOnPulse, EverySpeedKeepsThePitchAndPlaysToTheEnd) {
    const double seconds = toneSeconds();
    const fs::path file = tone(seconds);
    for (double rate : {1.5, 0.75}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        Player player(pulsePlaybackOpener(*context));
        player.setRate(rate);
        ASSERT_TRUE(loaded(player, file));
        ASSERT_NEAR(player.durationMs(), seconds * 1000, 30);
        // A plain client playing the sound's length on a sink of its own at the same
        // time: the gaps the machine's load of that moment leaves in what any client plays.
        test::PrivateSink referenceSink("reference");
        auto referenceRecording =
            std::make_unique<test::MonitorRecording>(referenceSink, scratch / "reference-monitor.raw");
        auto recording = record();
        test::ReferenceTone referenceTone(*test::playbackTestServer(), referenceSink.name(), 660, seconds / rate);
        player.play();
        ASSERT_TRUE(test::waitUntil([&] { return !player.isPlaying(); }, std::chrono::seconds(int(10 + 3 * seconds))))
            << "the end never came";
        EXPECT_EQ(player.currentMs(), player.durationMs());
        ASSERT_TRUE(referenceTone.waitForEnd()) << "the reference tone never ended";
        ASSERT_TRUE(referenceRecording->catchUp());
        auto referenceHeard = test::measureTone(referenceRecording->stop(), kRate);
        ASSERT_TRUE(referenceHeard);
        const double referenceGaps = referenceHeard->length() - seconds / rate;
        ASSERT_TRUE(recording->catchUp());
        auto heard = test::measureTone(recording->stop(), kRate);
        ASSERT_TRUE(heard);
        std::printf("at %.2fx: heard %.3f s at %.2f Hz; the reference %.3f s of %.3f s\n", rate,
                    heard->length(), heard->frequency, referenceHeard->length(), seconds / rate);
        EXPECT_GE(heard->length(), seconds / rate - 0.01 * seconds);
        // No more gaps than the reference's and one sink block, and never short of the length's own accuracy.
        EXPECT_LE(heard->length(),
                  seconds / rate + std::max(0.01 * seconds, referenceGaps + test::kSinkBlockSeconds));
        EXPECT_NEAR(heard->frequency, 440, 2);
    }
}

TEST_F(PlayerOnPulse, ThePositionIsWhatHasBeenHeard) {
    // A plain client paused at the same point, in the same run: what it heard past its own count.
    const auto [referenceMono, referenceStamp] =
        reference(440, 6.0, [](test::ReferenceTone& tone) { return tone.pauseAt(1.5); });
    auto referenceHeard = test::measureTone(referenceMono, kRate);
    ASSERT_TRUE(referenceHeard);
    const double referenceOff = std::abs(referenceHeard->length() - referenceStamp);

    Player player(pulsePlaybackOpener(*context));
    ASSERT_TRUE(loaded(player, tone(6.0)));
    int refreshes = 0;
    QObject::connect(&player, &Player::currentMsChanged, [&] { ++refreshes; });
    auto recording = record();
    player.play();
    ASSERT_TRUE(test::waitUntil([&] { return player.currentMs() >= 1500; }));
    const int refreshesByThen = refreshes;
    player.pause();
    const double position = player.currentMs() / 1000.0;
    test::spin(400ms);
    EXPECT_EQ(player.currentMs() / 1000.0, position) << "a paused player stays put";
    ASSERT_TRUE(recording->catchUp());
    auto heard = test::measureTone(recording->stop(), kRate);
    ASSERT_TRUE(heard);
    std::printf("paused at %.3f s, heard %.3f s; the reference paused at %.3f s, heard %.3f s\n", position,
                heard->length(), referenceStamp, referenceHeard->length());
    EXPECT_LE(std::abs(heard->length() - position), referenceOff + test::kSinkBlockSeconds);
    // About eight refreshes a second: 1.5 s of playing gives a dozen.
    EXPECT_GE(refreshesByThen, 8);
    EXPECT_LE(refreshesByThen, 16);
}

// How late a change is heard is measured five times, a plain client's and the
// player's in turn, and the earliest figures are compared. A busy machine only
// ever adds to a figure (a decoder kept from the processor for tens of
// milliseconds, on either side and more often on the player's, which has more
// threads to wait for), so the earliest is what the server and the player allow;
// a player that is late by design (a buffer the seek leaves playing) is late in
// every round. Each figure also carries the error of a position read from the
// server: a plain client's change is at times heard up to 20 ms "before" its own
// stamp, and is counted as heard at it.
constexpr int kRounds = 5;
double earliest(const std::vector<double>& figures) { return *std::min_element(figures.begin(), figures.end()); }

// What the player must do before it has the new sound of a seek or a speed
// change: decode the file from there, at that speed, until the stream can play
// again (a tenth of a second). The reference client does the same work between
// its stamp and its change, so the two differ only in how the change is made.
std::function<void()> decodeTheNewSound(PlaybackSource& source, double at, double rate) {
    return [&source, at, rate] {
        source.restart(at, rate);
        int64_t frames = 0;
        while (frames < source.sampleRate() / 10) {
            std::optional<PlaybackChunk> chunk = source.read();
            if (!chunk) break;
            frames += chunk->frames;
        }
    };
}

TEST_F(PlayerOnPulse, ASeekWhilePlayingIsHeardAtOnce) {
    // 3 s at 440 Hz, then 3 s at 880 Hz: the seek from the first half into the
    // second shows in the recording as the change of pitch.
    const fs::path file = test::converted(
        "pulse-two-tones.flac", test::concatenated("pulse-two-tones.wav", {test::toneWAV(440, 3.0, 44100, 1),
                                                                          test::toneWAV(880, 3.0, 44100, 1)}));
    auto source = PlaybackSource::open(file);
    ASSERT_TRUE(source);
    std::vector<double> lates, referenceLates;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A plain client that changes its pitch at the same point, in the same run:
        // how late the server and the machine let any change be heard. A change is
        // never heard before it is made: a figure under 0 is its stamp's error.
        const auto [referenceMono, referenceStamp] = reference(440, 2.0, [&](test::ReferenceTone& tone) {
            return tone.changeAt(1.0, 880, 1.0, decodeTheNewSound(*source, 4.0, 1.0));
        });
        auto referenceHeard = test::measureTone(referenceMono, kRate);
        ASSERT_TRUE(referenceHeard);
        const double referenceSwitched = test::firstTimeAbove(referenceMono, kRate, 660);
        ASSERT_GT(referenceSwitched, 0);
        referenceLates.push_back(std::max((referenceSwitched - referenceHeard->start) - referenceStamp, 0.0));

        auto backend = open(file);
        ASSERT_TRUE(backend);
        auto recording = record();
        backend->play();
        ASSERT_TRUE(playsTo(*backend, 1.0));
        const double before = backend->currentTime();
        backend->setCurrentTime(4.0);
        EXPECT_EQ(backend->currentTime(), 4.0);
        ASSERT_TRUE(playsTo(*backend, 4.5));
        backend->pause();
        // Back into the first tone while paused: that is what plays on.
        backend->setCurrentTime(1.0);
        EXPECT_EQ(backend->currentTime(), 1.0);
        backend->play();
        ASSERT_TRUE(playsTo(*backend, 1.3));
        backend->pause();
        ASSERT_TRUE(recording->catchUp());
        const std::vector<float> mono = recording->stop();
        auto heard = test::measureTone(mono, kRate);
        ASSERT_TRUE(heard);
        const double switched = test::firstTimeAbove(mono, kRate, 660);
        ASSERT_GT(switched, 0);
        // How much longer the first tone was heard than the position said at the seek.
        lates.push_back((switched - heard->start) - before);
        std::printf("seek heard %.0f ms after the position it was made at; "
                    "the reference's change %.0f ms after its stamp\n",
                    lates.back() * 1000, referenceLates.back() * 1000);
        EXPECT_GE(lates.back(), -0.06);
        const auto last = std::vector<float>(mono.begin() + ptrdiff_t((heard->end - 0.2) * kRate),
                                             mono.begin() + ptrdiff_t(heard->end * kRate));
        auto lastHeard = test::measureTone(last, kRate);
        ASSERT_TRUE(lastHeard);
        EXPECT_NEAR(lastHeard->frequency, 440, 5);
    }
    // No later than the reference's change and one sink block.
    EXPECT_LE(earliest(lates), earliest(referenceLates) + test::kSinkBlockSeconds);
}

TEST_F(PlayerOnPulse, ASpeedChangeWhilePlayingIsHeardAtOnce) {
    constexpr double kLength = 4.0;
    // Heard t seconds at 1x, then the rest from `at` at 2x: length = t + (L - at) / 2,
    // so t - at, how late the change was heard after the position it was made at, is:
    const auto lateness = [&](double length, double at) { return length - (kLength - at) / 2 - at; };
    auto source = PlaybackSource::open(tone(kLength));
    ASSERT_TRUE(source);
    std::vector<double> lates, referenceLates;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A plain client that plays the rest of its tone at twice the speed from
        // the same point, in the same run.
        const auto [referenceMono, referenceStamp] = reference(440, kLength, [&](test::ReferenceTone& tone) {
            return tone.changeAt(1.0, 440, 2.0, decodeTheNewSound(*source, 1.0, 2.0));
        });
        auto referenceHeard = test::measureTone(referenceMono, kRate);
        ASSERT_TRUE(referenceHeard);
        referenceLates.push_back(std::max(lateness(referenceHeard->length(), referenceStamp), 0.0));

        std::atomic<bool> finished = false;
        PlaybackEvents events;
        events.finished = [&] { finished = true; };
        auto backend = open(tone(kLength), events);
        ASSERT_TRUE(backend);
        auto recording = record();
        backend->play();
        ASSERT_TRUE(playsTo(*backend, 1.0));
        const double before = backend->currentTime();
        backend->setRate(2.0);
        ASSERT_TRUE(test::waitUntil([&] { return backend->atEnd(); }));
        EXPECT_TRUE(finished);
        EXPECT_EQ(backend->currentTime(), backend->duration());
        ASSERT_TRUE(recording->catchUp());
        const std::vector<float> mono = recording->stop();
        auto heard = test::measureTone(mono, kRate);
        ASSERT_TRUE(heard);
        lates.push_back(lateness(heard->length(), before));
        std::printf("speed change heard %.0f ms after the position it was made at; "
                    "the reference's %.0f ms after its stamp\n",
                    lates.back() * 1000, referenceLates.back() * 1000);
        EXPECT_GE(lates.back(), -0.015);
        // The last second, all at 2x, keeps the pitch.
        const auto tail = std::vector<float>(mono.begin() + ptrdiff_t((heard->end - 1.0) * kRate),
                                             mono.begin() + ptrdiff_t(heard->end * kRate));
        auto fast = test::measureTone(tail, kRate);
        ASSERT_TRUE(fast);
        EXPECT_NEAR(fast->frequency, 440, 2);
    }
    // No later than the reference's change and one sink block.
    EXPECT_LE(earliest(lates), earliest(referenceLates) + test::kSinkBlockSeconds);
}

TEST_F(PlayerOnPulse, APlayerThatGoesAwayOrStopsLeavesNoSound) {
    auto player = std::make_unique<Player>(pulsePlaybackOpener(*context));
    player->load(tone(6.0));
    player->play();  // while the file is still opening
    ASSERT_TRUE(test::waitUntil([&] { return sink->streams() == 1; }));
    player->stop();
    EXPECT_TRUE(test::waitUntil([&] { return sink->streams() == 0; }));

    player->load(tone(6.0));
    player->play();
    ASSERT_TRUE(test::waitUntil([&] { return player->currentMs() > 0; }));
    player.reset();  // the note view closed
    EXPECT_TRUE(test::waitUntil([&] { return sink->streams() == 0; }));
}

TEST_F(PlayerOnPulse, AFileThatCannotBeOpenedLeavesThePlayerEmpty) {
    test::writeFile(scratch / "broken.m4a", std::string(4096, 'x'));
    Player player(pulsePlaybackOpener(*context));
    ASSERT_TRUE(loaded(player, tone(1.0)));
    player.seek(500, false);
    for (const fs::path& file : {scratch / "broken.m4a", scratch / "missing.mp3"}) {
        player.load(file);
        player.play();
        EXPECT_TRUE(test::waitUntil([&] { return !player.isPlaying(); })) << file;
        EXPECT_EQ(player.durationMs(), 0) << file;
        EXPECT_EQ(player.currentMs(), 500) << file;
    }
    test::spin(200ms);
    EXPECT_EQ(sink->streams(), 0);
}

TEST(PlayerServerRestart, PlaybackGoesOnWhereItWasWhenTheServerComesBack) {
    test::PrivatePulse pulse;
    PulseContext context(pulse.server());
    ASSERT_TRUE(context.waitConnected(10s));
    auto backend = pulsePlaybackOpener(context)(tone(10.0), {});
    ASSERT_TRUE(backend);
    backend->play();
    ASSERT_TRUE(playsTo(*backend, 1.0));

    pulse.kill();
    ASSERT_TRUE(test::waitUntil([&] { return !context.connected(); }));
    test::spin(100ms);
    const double lost = backend->currentTime();
    test::spin(300ms);
    EXPECT_NEAR(backend->currentTime(), lost, 0.01) << "nothing is heard, so the position holds";

    pulse.start();
    double least = lost;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            least = std::min(least, backend->currentTime());
            return backend->currentTime() >= lost + 0.5;
        }));
    EXPECT_GE(least, lost - 0.01) << "it goes on from where it was, not from the start";
    EXPECT_FALSE(backend->atEnd());
}

// Plays from where the player is to the end, watching the position at every
// turn of the event loop: once the sound is heard it may stand still while
// playing no longer than the position of a plain client playing on the same
// sink, read as often on the same loop, plus one sink block (until then it
// holds: a sink that was idle can take a second or two to start a new stream);
// and it ends at the duration without a jump.
void playsToTheEnd(Player& player, test::ReferenceTone& reference) {
    using Clock = std::chrono::steady_clock;
    const int64_t from = player.currentMs();
    int64_t seen = from, lastPlaying = from, stillAt = from;
    const Clock::time_point pressed = Clock::now();
    std::optional<Clock::time_point> heardAt;
    Clock::time_point movedAt = pressed;
    Clock::duration longestStill{};
    double referenceSeen = reference.heard();
    Clock::time_point referenceMovedAt = pressed;
    Clock::duration referenceLongestStill{};
    QTimer referenceTicker;
    referenceTicker.setInterval(Player::tickIntervalMs);
    QObject::connect(&referenceTicker, &QTimer::timeout, [&] {
        const double now = reference.heard();
        if (now != referenceSeen) {
            referenceSeen = now;
            referenceMovedAt = Clock::now();
        }
    });
    referenceTicker.start();
    player.play();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Clock::time_point now = Clock::now();
            if (player.currentMs() != seen) {
                seen = player.currentMs();
                movedAt = now;
                // (A seek lands on the decoder's frame timing, a few ms from the target.)
                if (!heardAt && seen > from + 50) heardAt = now;
            }
            if (!player.isPlaying()) return true;
            if (heardAt && now - movedAt > longestStill) {
                longestStill = now - movedAt;
                stillAt = seen;
            }
            if (heardAt) referenceLongestStill = std::max(referenceLongestStill, now - referenceMovedAt);
            lastPlaying = player.currentMs();
            return false;
        }))
        << "the end never came";
    ASSERT_TRUE(heardAt) << "the position never moved from " << from << " ms";
    std::printf(
        "heard %.0f ms after play; the position stood still at most %.0f ms, the reference's %.0f ms\n",
        std::chrono::duration<double, std::milli>(*heardAt - pressed).count(),
        std::chrono::duration<double, std::milli>(longestStill).count(),
        std::chrono::duration<double, std::milli>(referenceLongestStill).count());
    EXPECT_LE(longestStill, referenceLongestStill + std::chrono::duration<double>(test::kSinkBlockSeconds))
        << "the position stood still at " << stillAt << " ms while playing";
    EXPECT_EQ(player.currentMs(), player.durationMs());
    EXPECT_GT(lastPlaying, player.durationMs() - 500) << "the position jumped at the end";
}

// Imported MP3s are kept as they are, and their headers can state any length:
// a cut download still states its whole length, files joined end to end the
// first one's (or a guess from its bitrate). The player's length is the sound
// that decodes: the note's measured length, or the decoder's own count.
TEST_F(PlayerOnPulse, CutAndJoinedMp3sPlayToTheLengthOfTheirSound) {
    const std::pair<const char*, fs::path> files[] = {
        {"cut", test::cachedFixture("pulse-cut-25s-to-8s.mp3",
                                    [](const fs::path& p) { test::writeCutMp3(p, 25, 8); })},
        {"joined", test::cachedFixture("pulse-joined-48k-22k.mp3", [](const fs::path& p) {
             test::writeJoinedMp3(p, "-ar 48000 -ac 1", "-ar 22050 -ac 1");
         })}};
    // Plays beside the player all along.
    test::ReferenceTone reference(*test::playbackTestServer(), sink->name(), 440, 120);
    reference.waitFor(0.1);
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        const auto soundMs = static_cast<int64_t>(test::decodedDuration(file) * 1000);
        {
            // The note's length: the whole of it can be reached and is played.
            Player player(pulsePlaybackOpener(*context));
            player.load(file, soundMs);
            ASSERT_TRUE(test::waitUntil([&] { return player.durationMs() > 0; }));
            EXPECT_EQ(player.durationMs(), soundMs);
            player.seek(soundMs - 1200, false);  // past what the joined file's header states
            EXPECT_NEAR(player.currentMs(), soundMs - 1200, 1);
            playsToTheEnd(player, reference);
            EXPECT_EQ(player.durationMs(), soundMs);
        }
        if (std::string(name) == "cut") {
            // A note whose length came from the header (made before lengths were counted):
            // the length drops to the sound's once the decoder finds the end, before
            // the position gets there, and the end does not jump.
            Player player(pulsePlaybackOpener(*context));
            player.load(file, 25000);
            ASSERT_TRUE(test::waitUntil([&] { return player.durationMs() > 0; }));
            EXPECT_EQ(player.durationMs(), 25000);
            player.seek(soundMs - 1500, false);
            playsToTheEnd(player, reference);
            EXPECT_NEAR(player.durationMs(), soundMs, 50);
        }
        {
            // Without it, the header's length holds until the decoder counts further or finds the end.
            Player player(pulsePlaybackOpener(*context));
            ASSERT_TRUE(loaded(player, file));
            const int64_t stated = player.durationMs();
            ASSERT_GT(std::abs(stated - soundMs), 1000) << "the header states the length of the sound";
            player.seek(std::min(stated, soundMs) - 1500, false);
            playsToTheEnd(player, reference);
            // The decoder's timeline, which the seek lands on, runs a frame or two ahead of a
            // count of the samples past the join.
            EXPECT_NEAR(player.durationMs(), soundMs, 50);
        }
    }
}

// Every kind of file the importer takes plays at its length and pitch.
struct Format {
    std::string name, extension, args;
};
void PrintTo(const Format& format, std::ostream* out) {
    *out << format.name;
}

class PlayerFormats : public PlayerOnPulse, public ::testing::WithParamInterface<Format> {};

TEST_P(PlayerFormats, Plays) {
    const Format& format = GetParam();
    const fs::path file = test::converted("pulse-format-" + format.name + "." + format.extension,
                                          test::toneWAV(440, 1.0, 44100, 2), format.args);
    Player player(pulsePlaybackOpener(*context));
    ASSERT_TRUE(loaded(player, file));
    ASSERT_NEAR(player.durationMs(), 1000, 60);
    auto recording = record();
    player.play();
    ASSERT_TRUE(test::waitUntil([&] { return !player.isPlaying(); }));
    ASSERT_TRUE(recording->catchUp());
    auto heard = test::measureTone(recording->stop(), kRate);
    ASSERT_TRUE(heard);
    EXPECT_NEAR(heard->length(), 1.0, 0.05);
    EXPECT_NEAR(heard->frequency, 440, 2);
}

const std::string kVideo =
    "-f lavfi -i color=c=black:s=64x64:r=10:d=1 -map 1:v -map 0:a -c:v mpeg4 -shortest ";

INSTANTIATE_TEST_SUITE_P(Importable, PlayerFormats,
                         ::testing::Values(Format{"wav", "wav", ""}, Format{"flac", "flac", ""},
                                           Format{"mp3", "mp3", "-c:a libmp3lame"},
                                           Format{"m4a", "m4a", "-c:a aac"}, Format{"aac", "aac", "-c:a aac"},
                                           Format{"aiff", "aiff", ""}, Format{"caf", "caf", "-c:a alac"},
                                           Format{"opus", "ogg", "-c:a libopus"},
                                           Format{"vorbis", "ogg", "-c:a libvorbis"},
                                           Format{"mp4", "mp4", kVideo + "-c:a aac"},
                                           Format{"mov", "mov", kVideo + "-c:a aac"},
                                           Format{"mkv", "mkv", kVideo + "-c:a libopus"}),
                         [](const ::testing::TestParamInfo<Format>& info) { return info.param.name; });

}  // namespace
}  // namespace quorilo::audio
