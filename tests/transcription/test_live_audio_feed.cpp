/*
 * Feeds synthetic buffers to a LiveAudioFeed and checks the positions and samples that come back.
 * Sources are summed by their 16 kHz mono position, counted from the last reset; readable() tells
 * how far a reader may go, window() returns a range and trim() moves the base forward. Buffer owns
 * the samples its view points to, so it has to outlive the append call, which a temporary does by
 * lasting to the end of the statement. Ramps and constants make the expected sums easy to work out
 * by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "transcription/live_audio_feed.h"

using namespace quorilo::transcription;

namespace {
// Owns samples and hands them out as a view.
struct Buffer {
    std::vector<float> f;
    std::vector<int16_t> s;
    const void* planes[1] = {nullptr};
    AudioBufferView view;

    static Buffer mono16k(std::vector<float> samples) {
        Buffer b;
        b.f = std::move(samples);
        b.setup(AudioBufferView::SampleType::float32, 16000, 1, b.f.size());
        return b;
    }
    static Buffer constant(float value, size_t frames, int rate, int channels) {
        Buffer b;
        // One value for each channel of each frame, interleaved in a single plane.
        b.f.assign(frames * channels, value);
        b.setup(AudioBufferView::SampleType::float32, rate, channels, frames);
        return b;
    }
    // Has to run after the samples are in place, because it stores the vector's data pointer;
    // resizing the vector afterwards would leave the view dangling. Overwriting elements in place
    // is fine.
    void setup(AudioBufferView::SampleType type, int rate, int channels, size_t frames) {
        planes[0] = type == AudioBufferView::SampleType::float32 ? static_cast<const void*>(f.data())
                                                                  : static_cast<const void*>(s.data());
        view = {planes, type, false, rate, channels, frames};
    }
    Buffer() = default;
    // The view points to this object's own planes array, which in turn points into its own
    // vectors, so a copied view would still refer to the source object. Running setup again
    // redirects both to the copy.
    Buffer(const Buffer& o) : f(o.f), s(o.s), view(o.view) { setup(o.view.type, o.view.sampleRate, o.view.channels, o.view.frames); }
};

std::vector<float> ramp(size_t n, float start = 0) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i);
    return v;
}
}  // namespace

TEST(LiveAudioFeed, IgnoresAudioUntilResetAndAfterClear) {
    LiveAudioFeed feed;
    feed.append(Buffer::mono16k(ramp(10)).view, 0);
    EXPECT_EQ(feed.readable(), 0);
    feed.reset();
    EXPECT_EQ(feed.readable(), 0);
    feed.append(Buffer::mono16k(ramp(10)).view, 0);
    EXPECT_EQ(feed.readable(), 10);
    EXPECT_EQ(feed.window(0, 10), ramp(10));
    feed.clear();
    feed.append(Buffer::mono16k(ramp(10)).view, 0);
    EXPECT_EQ(feed.readable(), 10);  // positions survive a clear
    EXPECT_TRUE(feed.window(0, 10).empty());
}

TEST(LiveAudioFeed, StreamsAreSummedByPosition) {
    LiveAudioFeed feed;
    feed.reset();
    feed.append(Buffer::mono16k(ramp(100)).view, 0);
    feed.append(Buffer::mono16k(ramp(100, 1000)).view, 1);
    auto w = feed.window(0, 100);
    ASSERT_EQ(w.size(), 100u);
    // The streams hold i and 1000 + i at position i, so the sum is 1000 + 2i: 1000 at the start,
    // 1198 at the end.
    for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(w[i], 1000.0f + 2.0f * i);
}

TEST(LiveAudioFeed, ReadableIgnoresStreamsFarBehind) {
    struct Case { int64_t a, b, readable; };
    // A stream up to 32,000 samples (2 s) behind the leader holds readable() back to its own end.
    // At 67,999 against 100,000 it is 32,001 behind, so the leader's end counts instead.
    for (const auto& c : {Case{100000, 70000, 70000}, Case{100000, 68000, 68000}, Case{100000, 67999, 100000}}) {
        LiveAudioFeed feed;
        feed.reset();
        feed.append(Buffer::mono16k(std::vector<float>(c.a, 0.f)).view, 0);
        feed.append(Buffer::mono16k(std::vector<float>(c.b, 0.f)).view, 1);
        EXPECT_EQ(feed.readable(), c.readable) << c.b;
    }
}

TEST(LiveAudioFeed, LateStreamStartsAtZeroAndSkipsTrimmedAudio) {
    LiveAudioFeed feed;
    feed.reset();
    feed.append(Buffer::mono16k(std::vector<float>(500, 1.f)).view, 0);
    feed.trim(300);
    EXPECT_EQ(feed.base(), 300);
    feed.append(Buffer::mono16k(std::vector<float>(400, 2.f)).view, 1);  // positions 0..399
    auto w = feed.window(0, 500);
    ASSERT_EQ(w.size(), 200u);  // starts at base
    // Index 0 is position 300. The late stream covers positions up to 399, so 1 + 2 = 3 is found
    // up to index 99, and index 100 holds the first stream alone.
    EXPECT_EQ(w[0], 3.f);
    EXPECT_EQ(w[99], 3.f);
    EXPECT_EQ(w[100], 1.f);
    // A stream ahead of the buffered end leaves a gap of zeros.
    feed.append(Buffer::mono16k(std::vector<float>(300, 5.f)).view, 1);  // positions 400..699
    feed.trim(10000);
    // Trimming past the buffered end stops at that end, 700, and not at the 10,000 asked for.
    EXPECT_EQ(feed.base(), 700);
    feed.append(Buffer::mono16k(std::vector<float>(100, 7.f)).view, 1);  // 700..799
    feed.append(Buffer::mono16k(std::vector<float>(400, 9.f)).view, 0);  // 500..899: 700.. overlaps
    // Of the samples at 500 to 899, those before the base of 700 are dropped. Positions 700 to 799
    // add up to 7 + 9 = 16, and 800 to 899 hold 9 alone.
    EXPECT_EQ(feed.window(700, 900), [] {
        std::vector<float> v(200, 9.f);
        for (int i = 0; i < 100; ++i) v[i] = 16.f;
        return v;
    }());
}

TEST(LiveAudioFeed, ConvertsAndAveragesChannels) {
    LiveAudioFeed feed;
    feed.reset();
    // A 48 kHz stereo buffer of 1,024 frames gives at most 405 mono frames at 16 kHz.
    Buffer stereo = Buffer::constant(0.f, 1024, 48000, 2);
    for (size_t i = 0; i < 1024; ++i) {
        stereo.f[2 * i] = 0.8f;
        stereo.f[2 * i + 1] = 0.2f;
    }
    feed.append(stereo.view, 0);
    const int64_t first = feed.readable();
    // 1,024 frames at 48 kHz make about 341 at 16 kHz; the lower bound leaves room for samples the
    // converter still holds back.
    EXPECT_GT(first, 300);
    EXPECT_LE(first, 405);
    // Looks at the last 100 samples, away from the converter's start. The channels average to (0.8
    // + 0.2) / 2 = 0.5.
    auto w = feed.window(first - 100, first);
    for (float v : w) EXPECT_NEAR(v, 0.5f, 0.02f);
    // A format change makes a new converter; the position carries on.
    feed.append(Buffer::constant(0.25f, 4410, 44100, 1).view, 0);
    // 4,410 frames at 44.1 kHz last 0.1 s, or 1,600 samples at 16 kHz, less the new converter's
    // delay.
    EXPECT_GT(feed.readable(), first + 1500);
    // 16-bit input converts too.
    Buffer ints;
    // 16,384 is half of the 16-bit full scale of 32,768, hence the 0.5 expected below.
    ints.s.assign(1600, 16384);
    ints.setup(AudioBufferView::SampleType::int16, 16000, 1, 1600);
    const int64_t before = feed.readable();
    feed.append(ints.view, 0);
    auto tail = feed.window(feed.readable() - 800, feed.readable());
    EXPECT_GT(feed.readable(), before);
    EXPECT_NEAR(tail.back(), 0.5f, 0.01f);
}

TEST(LiveAudioFeed, WindowAndTrimEdges) {
    LiveAudioFeed feed;
    feed.reset();
    feed.append(Buffer::mono16k(ramp(50)).view, 0);
    EXPECT_TRUE(feed.window(5, 5).empty());
    EXPECT_TRUE(feed.window(9, 3).empty());
    // The end is cut to the buffered end: 40 to 50 leaves 10 samples.
    EXPECT_EQ(feed.window(40, 80).size(), 10u);
    feed.trim(20);
    EXPECT_TRUE(feed.window(0, 20).empty());
    feed.trim(10);  // before base: nothing
    EXPECT_EQ(feed.base(), 20);
    feed.trim(1000);
    EXPECT_EQ(feed.base(), 50);
    EXPECT_EQ(feed.bufferedCount(), 0u);
}

TEST(LiveAudioFeed, StopInputKeepsBufferedAudio) {
    LiveAudioFeed feed;
    feed.reset();
    feed.append(Buffer::mono16k(ramp(30)).view, 0);
    feed.stopInput();
    feed.append(Buffer::mono16k(ramp(30)).view, 0);
    EXPECT_EQ(feed.readable(), 30);
    EXPECT_EQ(feed.window(0, 30), ramp(30));
}

TEST(LiveAudioFeed, ResetDuringConversionDropsTheStaleBuffer) {
    LiveAudioFeed feed;
    feed.reset();
    // The hook is still set for the second append, so without this flag that buffer would be made
    // stale as well.
    bool once = true;
    feed.setConversionHookForTesting([&] {
        if (once) {
            once = false;
            feed.reset();  // a new recording starts while the old buffer converts
        }
    });
    feed.append(Buffer::mono16k(std::vector<float>(100, 1.f)).view, 0);
    EXPECT_EQ(feed.readable(), 0);
    EXPECT_TRUE(feed.window(0, 100).empty());
    feed.append(Buffer::mono16k(std::vector<float>(100, 2.f)).view, 0);
    EXPECT_EQ(feed.window(0, 1).at(0), 2.f);
}

TEST(LiveAudioFeed, TwoCaptureThreadsAndAReader) {
    LiveAudioFeed feed;
    feed.reset();
    constexpr int kBuffers = 400;
    auto producer = [&](int source, int rate, int channels) {
        // Each thread builds its own buffer, 960 frames at 48 kHz or 882 at 44.1 kHz, so the feed
        // is the one object the threads share.
        Buffer b = Buffer::constant(0.1f, static_cast<size_t>(rate / 50), rate, channels);  // 20 ms
        for (int i = 0; i < kBuffers; ++i) feed.append(b.view, source);
    };
    std::thread system(producer, 0, 48000, 2);
    std::thread mic(producer, 1, 44100, 1);
    int64_t confirmed = 0;
    for (int i = 0; i < 200; ++i) {
        // Takes the end once and uses it for both the window and the trim; asking again for the
        // trim could discard audio that arrived in between and was not read.
        int64_t end = feed.readable();
        auto w = feed.window(confirmed, end);
        for (float v : w) ASSERT_TRUE(std::isfinite(v));
        feed.trim(end);
        confirmed = end;
        std::this_thread::yield();
    }
    system.join();
    mic.join();
    // 8 s of audio from each stream, within the resamplers' delay.
    EXPECT_NEAR(static_cast<double>(feed.readable()), 8 * 16000, 200);
}
