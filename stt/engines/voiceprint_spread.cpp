/*
 * Measures how far apart two labelled clusters of windows lie, once by their cepstral statistics
 * and once by their pitch. Both measures gather the values of each cluster in a TwoSides, cluster
 * a as side 0 and b as side 1, and compare the means. Windows with other labels are ignored, and a
 * side without values gives infinity.
 */
#include "stt/engines/voiceprint_spread.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quorilo::stt::voiceprint {
namespace {

constexpr size_t kDims = kEmbeddingDims;

// Count, mean and sum of squared deviations of the values of two sides.
struct TwoSides {
    std::array<double, 2> count{}, sum{}, squares{};
    void add(int side, double v) {
        count[size_t(side)] += 1;
        sum[size_t(side)] += v;
        squares[size_t(side)] += v * v;
    }
    double mean(int side) const { return sum[size_t(side)] / count[size_t(side)]; }
    // Squared deviations from each side's own mean, over n - 2. Values 1, 3 and 5, 7 give (10 - 4
    // * 2) + (74 - 12 * 6) = 4, over 2, so 2. An empty side makes the mean NaN, so callers check
    // the counts first.
    double pooledVariance() const {
        const double within = squares[0] - sum[0] * mean(0) + squares[1] - sum[1] * mean(1);
        return within / std::max(1.0, count[0] + count[1] - 2);
    }
    double chanceFactor() const { return 1 / count[0] + 1 / count[1]; }
};

TwoSides pitchOf(const Embeddings& e, const std::vector<int>& labels, int a, int b) {
    TwoSides pitch;
    // e.pitch is empty when pitch was not measured; both counts then stay zero and pitchGap
    // returns infinity.
    for (size_t i = 0; i < labels.size() && i < e.pitch.size(); ++i)
        if ((labels[i] == a || labels[i] == b) && !std::isnan(e.pitch[i])) pitch.add(labels[i] == a ? 0 : 1, e.pitch[i]);
    return pitch;
}

}  // namespace

double cepstralSpreadRatio(const Embeddings& e, const std::vector<int>& labels, int a, int b) {
    std::array<std::array<double, kDims>, 2> centroid{};
    std::array<double, 2> count{};
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] != a && labels[i] != b) continue;
        const size_t side = labels[i] == a ? 0 : 1;
        count[side] += 1;
        for (size_t d = 0; d < kDims; ++d) centroid[side][d] += e.centredRow(i)[d];
    }
    if (count[0] == 0 || count[1] == 0) return std::numeric_limits<double>::infinity();
    std::array<double, kDims> direction{};
    double gap = 0;
    for (size_t d = 0; d < kDims; ++d) {
        centroid[0][d] /= count[0];
        centroid[1][d] /= count[1];
        direction[d] = centroid[0][d] - centroid[1][d];
        gap += direction[d] * direction[d];
    }
    // Coinciding centroids leave no line to project on, and norm below would be zero.
    if (gap < 1e-18) return 0;
    const double norm = std::sqrt(gap);
    TwoSides along;
    double scatter = 0;  // squared distances of the windows to their own centroid
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] != a && labels[i] != b) continue;
        const int side = labels[i] == a ? 0 : 1;
        double projection = 0;
        for (size_t d = 0; d < kDims; ++d) {
            const double v = e.centredRow(i)[d];
            projection += v * direction[d];
            scatter += (v - centroid[size_t(side)][d]) * (v - centroid[size_t(side)][d]);
        }
        along.add(side, projection / norm);
    }
    // The squared distance two centroids of one population would show by chance. With 4 windows a
    // side, a scatter of 12 gives 12 / 6 * (1/4 + 1/4) = 1. For a gap of 9 and a pooled variance
    // of 0.5 along the line, the result is sqrt((9 - 1) / 0.5) = 4.
    const double chance = scatter / std::max(1.0, count[0] + count[1] - 2) * along.chanceFactor();
    const double meanGap = along.mean(0) - along.mean(1);
    const double beyondChance = meanGap * meanGap * std::max(0.0, gap - chance) / gap;
    return std::sqrt(beyondChance / std::max(along.pooledVariance(), 1e-12));
}

double pitchGap(const Embeddings& e, const std::vector<int>& labels, int a, int b) {
    const auto pitch = pitchOf(e, labels, a, b);
    if (pitch.count[0] == 0 || pitch.count[1] == 0) return std::numeric_limits<double>::infinity();
    return std::abs(pitch.mean(0) - pitch.mean(1));
}

}  // namespace quorilo::stt::voiceprint
