// The diarisation kit's parts on small made-up inputs: voice activity, window
// layout, and the clustering checked against a plain quadratic-per-step version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>

#include "stt/engines/voiceprint_clustering.h"
#include "stt/engines/voiceprint_embedding.h"
#include "stt/engines/voiceprint_vad.h"
#include "stt/stt_error.h"

namespace quorilo::stt::voiceprint {
namespace {

std::vector<float> energies(const std::vector<std::pair<size_t, float>>& runs) {
    std::vector<float> out;
    for (auto [count, db] : runs) out.insert(out.end(), count, db);
    return out;
}

TEST(VoiceprintVad, FindsBurstsAboveTheFloorAndBridgesShortPauses) {
    VadParameters p;
    // 2 s of noise floor, 1 s of speech, a 0.2 s pause, 0.5 s of speech, 1 s pause,
    // a 0.1 s click, then floor.
    const auto e = energies({{200, -60}, {100, -20}, {20, -60}, {50, -22}, {100, -60}, {10, -20}, {200, -60}});
    const auto vad = detectSpeech(e, p);
    ASSERT_EQ(vad.regions.size(), 1u) << "the short pause is bridged and the click dropped";
    EXPECT_EQ(vad.regions[0], (SpeechRegion{200 - p.padFrames, 370 + p.padFrames}));
    EXPECT_TRUE(vad.loud[250]);
    EXPECT_FALSE(vad.loud[310]);
}

TEST(VoiceprintVad, QuietOrFlatRecordingsHoldNoSpeech) {
    EXPECT_TRUE(detectSpeech({}).regions.empty());
    EXPECT_TRUE(detectSpeech(energies({{500, -100}})).regions.empty()) << "digital silence";
    EXPECT_TRUE(detectSpeech(energies({{250, -42}, {250, -38}})).regions.empty()) << "steady noise";
    EXPECT_TRUE(detectSpeech(energies({{250, -100}, {250, -70}})).regions.empty()) << "only faint sound";
}

TEST(VoiceprintWindows, CoverEachRegionWholeAndStayInside) {
    const std::vector<SpeechRegion> regions{{10, 60}, {100, 420}, {500, 651}};
    const auto windows = embeddingWindows(regions);
    std::vector<int> covered(700, 0);
    for (const auto& w : windows) {
        const auto& r = regions[w.region];
        EXPECT_GE(w.begin, r.begin);
        EXPECT_LE(w.end, r.end);
        EXPECT_LE(w.end - w.begin, 150u);
        for (size_t f = w.begin; f < w.end; ++f) covered[f] = 1;
    }
    for (const auto& r : regions)
        for (size_t f = r.begin; f < r.end; ++f) EXPECT_TRUE(covered[f]) << "frame " << f;
    EXPECT_EQ(windows.front().end, 60u) << "a short region is one window";

    // An hour of speech keeps the window count bounded.
    const auto many = embeddingWindows({{0, 360000}});
    EXPECT_LE(many.size(), EmbeddingParameters{}.maxWindows + 1);
    EXPECT_EQ(many.back().end, 360000u);
}

// Rows centred on their overall mean and scaled to unit length, as the
// embedding step leaves them; window i spans frames[i] frames (3 s when not
// given), each a speech region of its own, one after the other.
Embeddings embeddingsOf(std::vector<float> rows, const std::vector<size_t>& frames = {}) {
    Embeddings e;
    e.count = rows.size() / kEmbeddingDims;
    for (size_t i = 0, at = 0; i < e.count; ++i) {
        const size_t length = i < frames.size() ? frames[i] : 300;
        e.windows.push_back({at, at + length, i});
        at += length + 100;
    }
    e.centred = std::move(rows);
    e.unit.resize(e.centred.size());
    const size_t n = e.count;
    std::vector<double> mean(kEmbeddingDims, 0);
    for (size_t i = 0; i < n; ++i)
        for (size_t d = 0; d < kEmbeddingDims; ++d) mean[d] += e.centred[i * kEmbeddingDims + d] / double(n);
    for (size_t i = 0; i < n; ++i) {
        double norm = 0;
        for (size_t d = 0; d < kEmbeddingDims; ++d) {
            float& v = e.centred[i * kEmbeddingDims + d];
            v = float(v - mean[d]);
            norm += double(v) * v;
        }
        for (size_t d = 0; d < kEmbeddingDims; ++d)
            e.unit[i * kEmbeddingDims + d] = float(e.centred[i * kEmbeddingDims + d] / std::sqrt(norm));
    }
    return e;
}

// Groups of points around random centres; window i belongs to group i % groups.
Embeddings randomEmbeddings(size_t n, unsigned seed, size_t groups) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0, 1);
    std::vector<std::vector<float>> centres(groups, std::vector<float>(kEmbeddingDims));
    for (auto& c : centres)
        for (auto& v : c) v = 2 * gauss(rng);
    std::vector<float> rows(n * kEmbeddingDims);
    for (size_t i = 0; i < n; ++i)
        for (size_t d = 0; d < kEmbeddingDims; ++d) rows[i * kEmbeddingDims + d] = centres[i % groups][d] + gauss(rng);
    return embeddingsOf(std::move(rows));
}

// Textbook average linkage: join the closest pair, recompute, repeat.
std::vector<float> naiveMergeDistances(const Embeddings& e) {
    std::vector<std::vector<size_t>> clusters;
    for (size_t i = 0; i < e.count; ++i) clusters.push_back({i});
    auto dist = [&](const std::vector<size_t>& a, const std::vector<size_t>& b) {
        double s = 0;
        for (size_t i : a)
            for (size_t j : b) {
                double dot = 0;
                for (size_t d = 0; d < kEmbeddingDims; ++d) dot += double(e.unitRow(i)[d]) * e.unitRow(j)[d];
                s += 1 - dot;
            }
        return s / double(a.size() * b.size());
    };
    std::vector<float> out;
    while (clusters.size() > 1) {
        size_t ba = 0, bb = 1;
        double best = 1e9;
        for (size_t a = 0; a < clusters.size(); ++a)
            for (size_t b = a + 1; b < clusters.size(); ++b)
                if (const double d = dist(clusters[a], clusters[b]); d < best) {
                    best = d;
                    ba = a;
                    bb = b;
                }
        out.push_back(float(best));
        clusters[ba].insert(clusters[ba].end(), clusters[bb].begin(), clusters[bb].end());
        clusters.erase(clusters.begin() + std::ptrdiff_t(bb));
    }
    return out;
}

TEST(VoiceprintClustering, NearestNeighbourChainMatchesTheTextbookMerges) {
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto e = randomEmbeddings(40, seed, 3);
        const auto merges = averageLinkage(e);
        const auto expected = naiveMergeDistances(e);
        ASSERT_EQ(merges.size(), expected.size());
        for (size_t m = 0; m < merges.size(); ++m) EXPECT_NEAR(merges[m].distance, expected[m], 1e-4) << "merge " << m;
    }
}

TEST(VoiceprintClustering, GivenCountsAndGroupsAreFound) {
    const auto e = randomEmbeddings(60, 7, 3);
    // Without a count the three well-separated groups come out, each whole.
    const auto labels = clusterWindows(e, std::nullopt);
    std::map<int, int> groupOf;
    for (size_t i = 0; i < labels.size(); ++i) {
        const auto [it, fresh] = groupOf.emplace(labels[i], int(i % 3));
        EXPECT_EQ(it->second, int(i % 3)) << "window " << i;
    }
    EXPECT_EQ(groupOf.size(), 3u);
    EXPECT_EQ(labels[0], 0) << "labels follow first appearance";
    EXPECT_EQ(labels[1], 1);
    for (size_t k : {1u, 2u, 3u, 5u, 60u, 100u}) {
        const auto l = clusterWindows(e, k);
        EXPECT_EQ(size_t(*std::max_element(l.begin(), l.end())) + 1, std::min<size_t>(k, 60)) << k;
    }
    EXPECT_EQ(clusterWindows(Embeddings{}, std::nullopt).size(), 0u);
}

// Without a count: two groups of windows whose centres lie `separation` frame
// spreads apart, in the time order of `voices` (one letter a window: a or b
// for 3 s, B for a 1.5 s reply), with a little noise of their own.
size_t countOf(const std::string& voices, double separation) {
    std::mt19937 rng(5);
    std::normal_distribution<float> gauss(0, 0.15f);
    std::vector<float> rows(voices.size() * kEmbeddingDims);
    std::vector<size_t> frames;
    for (size_t i = 0; i < voices.size(); ++i) {
        for (size_t d = 0; d < kEmbeddingDims; ++d) rows[i * kEmbeddingDims + d] = gauss(rng);
        rows[i * kEmbeddingDims] += float((voices[i] == 'a' ? 0.5 : -0.5) * separation);
        frames.push_back(voices[i] == 'B' ? 150 : 300);
    }
    const auto labels = clusterWindows(embeddingsOf(std::move(rows), frames), std::nullopt);
    return size_t(*std::max_element(labels.begin(), labels.end())) + 1;
}

TEST(VoiceprintClustering, TheCountWeighsTurnsDistanceAndEvidence) {
    const ClusteringParameters p;
    struct Case {
        const char* voices;
        double separation;
        size_t count;
    };
    const Case cases[] = {
        {"aabbaabb", 2.0, 2},    // taking turns, clearly apart
        {"aabbaabb", 1.3, 1},    // taking turns, but no further apart than one voice varies
        {"aaaabbbb", 2.0, 1},    // one change only: a voice drifting
        {"aaaabbbb", 3.2, 2},    // one change, but far apart
        {"aaaabbaaaa", 2.0, 1},  // heard once in between: a voice moving away for a while
        // One change each way with plenty of speech on both sides: an interview
        // answered at length, a talk and one question, a handover.
        {"aaaaaaaaaaaabbbbbbbbbbbb", 2.6, 2},
        {"aaaaaaaaaaaaaaaaaaaabb", 2.6, 1},  // the few windows that lean furthest away: no second voice yet
        {"ab", 3.2, 1},                      // too little speech to tell
        {"abab", 3.2, 2},
        // Short replies count together once they pass 4.5 s, not each on its own.
        {"aaaBaaaBaaaBaaaB", 3.2, 2},
        {"aaaBaaaBaaa", 3.2, 1},
    };
    ASSERT_GT(p.minSeparationOnce, 2.0);
    ASSERT_LT(p.minSeparationOnce, 2.6);
    ASSERT_LT(p.minSeparation, 2.0);
    for (const auto& c : cases)
        EXPECT_EQ(countOf(c.voices, c.separation), c.count) << c.voices << " " << c.separation;
}

// A voice that speaks a little beside one that speaks most of the time: 36
// windows of the main voice, which varies most along the way to the other
// voice's 4 windows. The main voice's centroid lies near the recording's
// average, where its direction says little; by cosine a quarter of its windows
// would go to the other voice, by distance none.
TEST(VoiceprintClustering, AVoiceThatSpeaksLittleKeepsOnlyItsOwnWindows) {
    std::mt19937 rng(11);
    std::normal_distribution<float> gauss(0, 0.15f);
    std::string voices;
    std::vector<float> rows;
    for (size_t i = 0; i < 40; ++i) {
        const bool reply = i % 10 == 9;
        voices += reply ? 'b' : 'a';
        for (size_t d = 0; d < kEmbeddingDims; ++d)
            rows.push_back(d > 0 ? gauss(rng) : reply ? 4.0f + gauss(rng) : 4 * gauss(rng));
    }
    const auto e = embeddingsOf(std::move(rows));
    for (const auto count : {std::optional<size_t>{}, std::optional<size_t>{2}}) {
        const auto labels = clusterWindows(e, count);
        for (size_t i = 0; i < voices.size(); ++i)
            EXPECT_EQ(labels[i], voices[i] == 'a' ? 0 : 1) << "window " << i << (count ? " with a count" : "");
    }
}

TEST(VoiceprintClustering, ShortWindowsCarryTheLabelOfTheNearestLongWindow) {
    // Long windows 3 s, 1.5 s apart, over one region of 6 s and one of 2 s.
    const std::vector<EmbeddingWindow> coarse{{0, 300, 0}, {150, 450, 0}, {300, 600, 0}, {700, 900, 1}};
    const auto fine = embeddingWindows({{0, 600}, {700, 900}});
    // Short windows centred at frames 75, 150, 225, 300, 375, 450, 525 and 775, 825.
    ASSERT_EQ(fine.size(), 9u);
    EXPECT_EQ(carryLabels(coarse, {0, 1, 0, 1}, fine), (std::vector<int>{0, 0, 1, 1, 0, 0, 0, 1, 1}));
    // A label whose long window is no short window's nearest still gets one.
    const std::vector<EmbeddingWindow> crowded{{0, 300, 0}, {10, 310, 0}, {20, 320, 0}};
    EXPECT_EQ(carryLabels(crowded, {0, 1, 0}, {{0, 150, 0}, {150, 300, 0}}), (std::vector<int>{0, 1}));
}

TEST(VoiceprintClustering, StopsWhenCancelled) {
    const auto e = randomEmbeddings(200, 9, 2);
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(clusterWindows(e, std::nullopt, {}, source.get_token()), STTError);
}

}  // namespace
}  // namespace quorilo::stt::voiceprint
