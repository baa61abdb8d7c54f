// The scale-free witnesses of one voice cut in two: the windows' pitch and the
// spread of the clusters' windows along the line between them.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "stt/engines/voiceprint_features.h"
#include "stt/engines/voiceprint_pitch.h"
#include "stt/engines/voiceprint_spread.h"

namespace quorilo::stt::voiceprint {
namespace {

// A voiced sound's pitch is found at its fundamental, not at an octave of it;
// noise has none.
TEST(VoiceprintPitch, FindsTheFundamentalOfVoicedSoundOnly) {
    for (const double f0 : {95.0, 150.0, 240.0, 330.0}) {
        std::vector<float> samples(2 * kSampleRate);
        for (size_t n = 0; n < samples.size(); ++n)
            for (int k = 1; k <= 8; ++k)
                samples[n] += float(0.1 / k * std::sin(2 * std::numbers::pi * f0 * k * double(n) / kSampleRate));
        const std::vector<bool> loud(frameCount(samples.size()), true);
        const auto window = windowPitch(samples, loud, {{0, 150, 0}, {50, 190, 0}});
        for (float w : window) EXPECT_NEAR(w, std::log2(f0), 0.02) << f0;
    }
    std::mt19937 rng(3);
    std::normal_distribution<float> gauss(0, 0.1f);
    std::vector<float> noise(2 * kSampleRate);
    for (float& v : noise) v = gauss(rng);
    const std::vector<bool> loud(frameCount(noise.size()), true);
    EXPECT_TRUE(std::isnan(windowPitch(noise, loud, {{0, 190, 0}})[0]));
}

// Rows of `labels.size()` windows of unit spread at `scale`, those labelled 1
// moved `apart` spreads along the first coefficient.
Embeddings cloud(const std::vector<int>& labels, double apart, double scale) {
    std::mt19937 rng(7);
    std::normal_distribution<float> gauss(0, 1);
    Embeddings e;
    e.count = labels.size();
    e.centred.resize(e.count * kEmbeddingDims);
    for (size_t i = 0; i < e.count; ++i)
        for (size_t d = 0; d < kEmbeddingDims; ++d)
            e.centred[i * kEmbeddingDims + d] = float(scale * (gauss(rng) + (d == 0 && labels[i] == 1 ? apart : 0)));
    return e;
}

// One voice cut in two, however it is cut, lies fewer of its own spreads
// apart than two voices; at any scale of the rows.
TEST(VoiceprintSpread, OneVoiceCutInTwoLiesFewOfItsOwnSpreadsApartAtAnyScale) {
    std::vector<int> alternate(60), halves(60), fewApart(60);
    for (size_t i = 0; i < 60; ++i) {
        alternate[i] = int(i % 2);
        halves[i] = i < 30 ? 0 : 1;
        fewApart[i] = i % 30 == 0 ? 1 : 0;  // two windows picked out of sixty
    }
    // One voice cut where its rows lean most apart, as the clustering cuts it.
    const auto one = cloud(alternate, 0, 1);
    std::vector<int> leaning(60);
    for (size_t i = 0; i < 60; ++i) leaning[i] = one.centred[i * kEmbeddingDims] > 0 ? 1 : 0;
    struct Case {
        const char* what;
        std::vector<int> labels;
        double apart;
        double low, high;
    };
    const Case cases[] = {
        {"one voice, windows taken in turn", alternate, 0, 0, 1.5},
        {"one voice, cut where it leans apart", leaning, 0, 0, 4.5},
        {"one voice, two windows picked out", fewApart, 0, 0, 2},
        {"two voices 12 spreads apart", halves, 12, 10, 14},
        {"two voices, one with two windows", fewApart, 12, 8, 16},
    };
    for (const auto& c : cases) {
        const double ratio = cepstralSpreadRatio(cloud(c.labels, c.apart, 1), c.labels, 0, 1);
        EXPECT_GE(ratio, c.low) << c.what;
        EXPECT_LE(ratio, c.high) << c.what;
        for (const double scale : {0.2, 5.0})
            EXPECT_NEAR(cepstralSpreadRatio(cloud(c.labels, c.apart, scale), c.labels, 0, 1), ratio, 1e-3 * ratio + 1e-6)
                << c.what << " at scale " << scale;
    }
}

TEST(VoiceprintSpread, PitchGapIsTheDistanceOfTheVoicedWindowsMeans) {
    Embeddings e;
    e.pitch = {7.0f, 7.2f, std::nanf(""), 8.0f, 8.2f, std::nanf("")};
    EXPECT_NEAR(pitchGap(e, {0, 0, 0, 1, 1, 1}, 0, 1), 1.0, 1e-6);
    EXPECT_TRUE(std::isinf(pitchGap(e, {0, 0, 1, 0, 0, 0}, 0, 1))) << "no voiced window: no witness";
}

}  // namespace
}  // namespace quorilo::stt::voiceprint
