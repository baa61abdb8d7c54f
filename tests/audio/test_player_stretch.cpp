// The decoding and time-stretching behind playback, without a sound server:
// speeds keep the pitch and change the length, restarts land on the sample, the
// pieces tell which part of the file they hold, and unplayable files are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "audio/playback_source.h"
#include "player_tone.h"
#include "support/audio_fixtures.h"
#include "support/test_env.h"

namespace quorilo::audio {
namespace {

namespace fs = std::filesystem;

// Everything from the current position to the end: channel 0 of the sound, and
// the file position the last piece ends at.
struct Drained {
    std::vector<float> mono;
    std::vector<PlaybackChunk> chunks;
    double sourceEnd = 0;
};

Drained drain(PlaybackSource& source, bool keepChunks = false) {
    Drained out;
    while (auto chunk = source.read()) {
        for (int64_t i = 0; i < chunk->frames; ++i) out.mono.push_back(chunk->samples[size_t(i) * source.channels()]);
        out.sourceEnd = chunk->sourceEnd(source.sampleRate());
        if (keepChunks) out.chunks.push_back(std::move(*chunk));
    }
    return out;
}

// The file position of the first loud frame, as the pieces map it.
double firstLoudPosition(const Drained& d, int sampleRate, int channels) {
    for (const PlaybackChunk& c : d.chunks) {
        for (int64_t i = 0; i < c.frames; ++i) {
            if (std::fabs(c.samples[size_t(i) * size_t(channels)]) > 0.05f)
                return c.sourceStart + double(i) * c.rate / sampleRate;
        }
    }
    return -1;
}

TEST(PlayerStretch, EverySpeedKeepsThePitchAndChangesTheLength) {
    const fs::path tone = test::converted("stretch-tone-440.m4a", test::toneWAV(440, 3.0, 44100, 2), "-c:a aac");
    auto source = PlaybackSource::open(tone);
    ASSERT_TRUE(source);
    EXPECT_NEAR(source->duration(), 3.0, 0.03);
    EXPECT_EQ(source->sampleRate(), 44100);
    EXPECT_EQ(source->channels(), 2);
    for (double rate : {0.75, 1.0, 1.5, 2.0}) {
        SCOPED_TRACE("rate " + std::to_string(rate));
        source->restart(0, rate);
        const Drained d = drain(*source);
        auto span = test::measureTone(d.mono, source->sampleRate());
        ASSERT_TRUE(span);
        EXPECT_NEAR(span->length(), source->duration() / rate, 0.03);
        EXPECT_NEAR(span->frequency, 440, 1.0);
        EXPECT_NEAR(d.sourceEnd, source->duration(), 0.03);
    }
}

TEST(PlayerStretch, RestartsLandOnTheSampleAndPiecesTellTheirPlaceInTheFile) {
    // 1.5 s of silence, then a tone: its first loud frame is at 1.5 s of the file
    // whatever the speed and wherever playback starts.
    const fs::path burst = test::converted(
        "stretch-burst.flac",
        test::concatenated("stretch-burst.wav", {test::silenceWAV(1.5, 48000, 1), test::toneWAV(440, 0.5, 48000, 1),
                                                  test::silenceWAV(1.0, 48000, 1)}));
    auto source = PlaybackSource::open(burst);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->channels(), 1);
    struct Case {
        double from, rate;
    };
    for (const Case& c : {Case{0, 1}, Case{0, 1.5}, Case{1.0, 2.0}, Case{1.2, 0.75}, Case{1.49, 1.25}}) {
        SCOPED_TRACE("from " + std::to_string(c.from) + " at " + std::to_string(c.rate));
        source->restart(c.from, c.rate);
        const Drained d = drain(*source, true);
        ASSERT_FALSE(d.chunks.empty());
        EXPECT_NEAR(d.chunks.front().sourceStart, c.from, 0.001);
        // The stretcher (FFmpeg's atempo) lays overlapping windows of 2048 frames
        // at 48 kHz, each where it fits best, so an onset may sound up to one
        // window of the file early (a sweep of starts and speeds measured 19-38 ms).
        // Nothing further off is a smear.
        const double window = 2048.0 / 48000.0;
        EXPECT_NEAR(firstLoudPosition(d, source->sampleRate(), source->channels()), 1.5, window);
        // How long the sound takes to reach the tone, in played seconds.
        auto span = test::measureTone(d.mono, source->sampleRate());
        ASSERT_TRUE(span);
        EXPECT_NEAR(span->start, (1.5 - c.from) / c.rate, window / c.rate);
    }

    source->restart(source->duration(), 1.0);  // at the very end there is nothing left
    EXPECT_LT(drain(*source).mono.size(), 64u);
}

TEST(PlayerStretch, FilesWithoutPlayableAudioAreRefused) {
    test::ScratchDir dir;
    test::writeFile(dir / "empty.m4a", "");
    test::writeFile(dir / "text.mp3", "not audio at all, only words\n");
    std::string noise(20000, '\0');
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919u) >> 3);
    test::writeFile(dir / "noise.wav", noise);
    const fs::path silentVideo = test::converted(
        "stretch-video-only.mp4", test::silenceWAV(0.5), "-f lavfi -i color=c=black:s=64x64:d=1 -map 1:v -c:v mpeg4");
    for (const fs::path& file : {dir / "missing.m4a", dir / "empty.m4a", dir / "text.mp3", dir / "noise.wav",
                                 silentVideo, dir.path()}) {
        EXPECT_FALSE(PlaybackSource::open(file)) << file;
    }
}

}  // namespace
}  // namespace quorilo::audio
