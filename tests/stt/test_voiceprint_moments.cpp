// Gaussian models of cepstral frames and the comparison that counts voices by them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "stt/engines/voiceprint_clustering.h"
#include "stt/engines/voiceprint_count.h"
#include "stt/engines/voiceprint_embedding.h"
#include "stt/engines/voiceprint_moments.h"

namespace quorilo::stt::voiceprint {
namespace {

// Moments of `count` frames of independent unit-spread cepstra, the first moved by `shift`.
FrameMoments voice(size_t count, double shift, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0, 1);
    FrameMoments m;
    float frame[kMomentDims];
    for (size_t i = 0; i < count; ++i) {
        for (auto& v : frame) v = gauss(rng);
        frame[0] += float(shift);
        m.add(frame);
    }
    return m;
}

TEST(VoiceprintMoments, OneVoiceOrTwoIsWeighedByTheFramesAndTheirAmount) {
    // Halves of two voices whose first cepstrum lies `shift` apart: log(1 + shift^2 / 4)
    // per frame more likely as two, against 0.8 per frame plus the penalty.
    struct Case {
        size_t frames;  // of each
        double shift;
        bool two;
    };
    const Case cases[] = {
        {3000, 0.0, false},  // one voice, much speech
        {300, 0.0, false},   // one voice, little speech
        {3000, 5.0, true},   // clearly two
        {600, 5.0, true},    // 6 s of each
        {300, 5.0, false},   // 3 s of each: too little to tell
        {5000, 1.5, false},  // no further apart than one voice varies, however much is said
        // Apart by a little more than one voice varies: much speech tells, 3 s does not.
        {5000, 3.0, true},
        {150, 3.0, false},
        {10, 9.0, false},  // too few frames to model: no voice of its own
    };
    const VoiceComparison comparison;
    for (const auto& c : cases) {
        const double gain = twoVoiceGain(voice(c.frames, 0, 1), voice(c.frames, c.shift, 2), comparison);
        EXPECT_EQ(gain > 0, c.two) << c.frames << " frames, " << c.shift << " apart: " << gain;
    }
    // The comparison does not depend on the units of the cepstra.
    FrameMoments a = voice(2000, 0, 3), b = voice(2000, 3, 4), a10, b10;
    for (auto* m : {&a10, &b10}) {
        const auto& from = m == &a10 ? a : b;
        m->count = from.count;
        for (size_t i = 0; i < kMomentDims; ++i) m->sum[i] = 10 * from.sum[i];
        for (size_t i = 0; i < kMomentPairs; ++i) m->outer[i] = 100 * from.outer[i];
    }
    EXPECT_NEAR(twoVoiceGain(a, b, comparison), twoVoiceGain(a10, b10, comparison), 1e-9);
}

TEST(VoiceprintMoments, EachLoudFrameCountsOnceInTheWindowNearestIt) {
    FeatureFrames features;
    features.count = 1000;
    features.cepstra.resize(features.count * kCepstra);
    for (size_t f = 0; f < features.count; ++f)
        for (size_t c = 0; c < kCepstra; ++c) features.cepstra[f * kCepstra + c] = float((f * 7 + c * 3) % 11);
    std::vector<bool> loud(features.count);
    for (size_t f = 0; f < features.count; ++f) loud[f] = f % 5 != 0;
    const std::vector<SpeechRegion> regions{{10, 60}, {100, 760}, {800, 990}};
    // Overlapping windows (half a window apart), as the kit uses.
    const auto windows = embeddingWindows(regions, {.windowFrames = 300, .hopFrames = 150, .maxWindows = 0});
    ASSERT_GT(windows.size(), 4u);
    const auto moments = windowMoments(features, loud, windows);
    ASSERT_EQ(moments.size(), windows.size());

    FrameMoments all, expected;
    for (const auto& m : moments) all += m;
    for (const auto& r : regions)
        for (size_t f = r.begin; f < r.end; ++f)
            if (loud[f]) expected.add(features.frame(f) + 1);
    EXPECT_EQ(all.count, expected.count);
    for (size_t i = 0; i < kMomentDims; ++i) EXPECT_DOUBLE_EQ(all.sum[i], expected.sum[i]) << i;
    for (size_t i = 0; i < kMomentPairs; ++i) EXPECT_DOUBLE_EQ(all.outer[i], expected.outer[i]) << i;
}

// Appends a window 3 s long, 4 s after the last one's start, with the centred
// statistics `row` and the frames `moments`.
void appendWindow(Embeddings& e, const std::vector<float>& row, const FrameMoments& moments) {
    const size_t i = e.count++;
    double norm = 0;
    for (float v : row) norm += double(v) * v;
    for (float v : row) {
        e.centred.push_back(v);
        e.unit.push_back(float(v / std::sqrt(norm)));
    }
    e.windows.push_back({i * 400, i * 400 + 300, i});
    e.moments.push_back(moments);
}

// Voices taking turns ("aabbaabb"), their window rows `separation` apart (each
// row's own spread 0.15 along the line between the voices, `across` times that
// in every other coefficient), their frames `shift` apart, and, when given,
// their windows' pitch `pitchApart` octaves apart.
size_t countByFrames(double separation, double shift, std::optional<double> pitchApart = std::nullopt,
                     float across = 1) {
    const std::string voices = "aabbaabb";
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0, 0.15f);
    Embeddings e;
    for (size_t i = 0; i < voices.size(); ++i) {
        std::vector<float> row(kEmbeddingDims);
        for (size_t d = 0; d < kEmbeddingDims; ++d) row[d] = gauss(rng) * (d == 0 ? 1 : across);
        row[0] += float((voices[i] == 'a' ? 0.5 : -0.5) * separation);
        appendWindow(e, row, voice(300, voices[i] == 'a' ? 0 : shift, unsigned(i)));
        if (pitchApart) e.pitch.push_back(float(7.5 + (voices[i] == 'a' ? 0 : *pitchApart) + 0.02 * gauss(rng)));
    }
    const auto labels = clusterWindows(e, std::nullopt);
    return size_t(*std::max_element(labels.begin(), labels.end())) + 1;
}

TEST(VoiceprintClustering, VoicesThatTakeTurnsAreCountedByTheirFrames) {
    EXPECT_EQ(countByFrames(1.3, 5.0), 2u) << "rows close, frames of two voices";
    EXPECT_EQ(countByFrames(2.0, 0.0), 1u) << "rows apart, frames of one voice";
    EXPECT_EQ(countByFrames(2.0, 5.0), 2u);
}

// Frames that differ (as one voice's do with what it says) are still one voice
// when the windows' pitch coincides and their rows lie few of their own
// spreads apart; a pitch apart, or rows far apart in their own spread, is a
// second voice.
TEST(VoiceprintClustering, FramesThatDifferAtOnePitchAreOneVoiceWhenTheWindowsLieClose) {
    // Rows that vary less across the line between the voices than along it,
    // so that the tree proposes the two.
    const float across = 0.3f;
    EXPECT_EQ(countByFrames(0.45, 5.0, 0.0, across), 1u) << "rows 3 spreads apart, one pitch";
    EXPECT_EQ(countByFrames(0.45, 5.0, 0.5, across), 2u) << "rows 3 spreads apart, pitch half an octave apart";
    EXPECT_EQ(countByFrames(1.3, 5.0, 0.0, across), 2u) << "rows 9 spreads apart, one pitch";
    EXPECT_EQ(countByFrames(0.45, 5.0, std::nullopt, across), 2u) << "no pitch measured: the frames decide";
}


// The contrast is in units of what chance gives: about 1 for one voice's frames
// cut in two, however much is said, and growing with the speech for two voices
// (by log(1 + shift^2 / 4) per frame, over the 152 parameters of a model).
TEST(VoiceprintCount, ContrastWeighsTwoModelsAgainstOneInUnitsOfChance) {
    const size_t dims = VoiceComparison{}.dims;
    struct Case {
        size_t frames;  // of each
        double shift;
        double low, high;
    };
    const Case cases[] = {
        {3000, 0.0, 0.7, 1.4},
        {300, 0.0, 0.6, 1.6},
        {300, 1.0, 1.4, 4.0},    // a little apart, 3 s of each: ~2
        {3000, 1.0, 7.0, 12.0},  // the same, 30 s of each: ~10
        {3000, 5.0, 70, 90},     // ~79
    };
    for (const auto& c : cases) {
        const double contrast = modelContrast(voice(c.frames, 0, 1), voice(c.frames, c.shift, 2), dims);
        EXPECT_GT(contrast, c.low) << c.frames << " frames, " << c.shift << " apart";
        EXPECT_LT(contrast, c.high) << c.frames << " frames, " << c.shift << " apart";
    }
    EXPECT_TRUE(std::isnan(modelContrast(voice(10, 0, 1), voice(3000, 0, 2), dims))) << "too few frames to model";

    // Windows of three clusters: 0 and 1 one voice, 2 another; a fourth label
    // with too few frames has no say.
    std::vector<FrameMoments> windows;
    std::vector<int> labels;
    for (int w = 0; w < 12; ++w) {
        labels.push_back(w % 3);
        windows.push_back(voice(300, w % 3 == 2 ? 4.0 : 0.0, unsigned(10 + w)));
    }
    labels.push_back(3);
    windows.push_back(voice(8, 9.0, 30));
    const double weakest = weakestContrast(windows, labels, dims);
    FrameMoments a, b;
    for (size_t w = 0; w < 12; ++w) {
        if (labels[w] == 0) a += windows[w];
        if (labels[w] == 1) b += windows[w];
    }
    EXPECT_DOUBLE_EQ(weakest, modelContrast(a, b, dims));
    EXPECT_TRUE(std::isnan(weakestContrast({voice(8, 0, 1), voice(8, 3, 2)}, {0, 1}, dims)));
}

// The count is where the contrast of the partitions drops and stays low.
TEST(VoiceprintCount, TheCountIsTheLargestAfterWhichTheContrastDrops) {
    const double none = std::nan("");
    struct Case {
        std::vector<double> contrasts;  // of 2, 3, ... clusters
        size_t count;
    };
    const Case cases[] = {
        {{120, 45, 12, 10, 9, 8}, 3},
        {{120, 45, 35, 10, 9, 8}, 4},     // no drop after 3, one after 4
        {{120, 25, 8, 7, 7, 6}, 2},       // a drop after 3, but 3 is not distinct enough
        {{120, 60, 50, 45, 40, 35}, 2},   // no drop anywhere
        {{200, 80, 20, 90, 20, 15}, 5},   // the largest count borne out
        {{120, 40, none}, 3},             // nothing to model after 3
        {{100, 90, 80, 70, 60, 20}, 6},   // up to maxSpeakers only: 7 is never weighed
        {{100, 90, 80, 70, 60, 60, 10}, 2},
        {{}, 2},
        {{150}, 2},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (double v : c.contrasts) shown += std::to_string(v) + " ";
        EXPECT_EQ(chooseCount(c.contrasts, CountByContrast{}), c.count) << shown;
    }
}

// Three voices taking turns, each apart from the others in their frames and
// their rows: the count chosen over the recording returns that count's
// partition, one label per voice.
TEST(VoiceprintCount, TheChosenCountsPartitionLabelsEachVoice) {
    const std::string voices = "aabbccaabbccaabbcc";
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0, 0.15f);
    Embeddings e;
    for (size_t i = 0; i < voices.size(); ++i) {
        const size_t v = size_t(voices[i] - 'a');
        std::vector<float> row(kEmbeddingDims);
        for (size_t d = 0; d < kEmbeddingDims; ++d) row[d] = gauss(rng);
        for (size_t other = 0; other < 3; ++other) row[other] += other == v ? 2.0f : -1.0f;
        appendWindow(e, row, voice(300, 5.0 * double(v), unsigned(100 + i)));
    }
    ClusteringParameters p;
    p.countByContrast = CountByContrast{};
    const auto labels = clusterWindows(e, std::nullopt, p);
    std::vector<int> expected;
    for (char v : voices) expected.push_back(v - 'a');
    EXPECT_EQ(labels, expected);
}

}  // namespace
}  // namespace quorilo::stt::voiceprint
