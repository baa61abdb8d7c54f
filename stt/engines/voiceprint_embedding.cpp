/*
 * Cuts speech regions into overlapping windows, then describes each window in two ways:
 * embedWindows makes a row of cepstral means and deviations scaled by the whole recording, and
 * windowMoments gathers frame moments without counting the overlap twice. Both use the windows'
 * frame numbers to index the features and the loud flags directly, so all three must describe the
 * same audio. Row i and moment i both belong to window i.
 */
#include "stt/engines/voiceprint_embedding.h"

#include <algorithm>
#include <cmath>

#include "stt/stt_error.h"

namespace quorilo::stt::voiceprint {
namespace {

constexpr size_t kMinLoudFrames = 15;
// Coefficient 0 is left out, hence the + 1 offsets where frames are read. A row holds kHalf means
// followed by kHalf deviations.
constexpr size_t kHalf = kCepstra - 1;

}  // namespace

std::vector<EmbeddingWindow> embeddingWindows(const std::vector<SpeechRegion>& regions,
                                              const EmbeddingParameters& p) {
    size_t speechFrames = 0;
    for (const auto& r : regions) speechFrames += r.end - r.begin;
    size_t hop = std::max<size_t>(1, p.hopFrames);
    // Rounding up keeps the estimate within the limit: 600000 speech frames at hop 75 would give
    // 8000 windows, so with a limit of 4000 the hop becomes 150.
    if (p.maxWindows > 0 && speechFrames / hop > p.maxWindows) hop = (speechFrames + p.maxWindows - 1) / p.maxWindows;
    // A width below the hop would leave frames between two windows that neither covers.
    const size_t width = std::max(p.windowFrames, hop);

    std::vector<EmbeddingWindow> out;
    for (size_t r = 0; r < regions.size(); ++r) {
        const auto& region = regions[r];
        const size_t length = region.end - region.begin;
        if (length == 0) continue;
        if (length <= width) {
            out.push_back({region.begin, region.end, r});
            continue;
        }
        size_t start = region.begin;
        // For a region of 400 frames, width 150 and hop 75, the starts are 0, 75, 150 and 225, and
        // the closing window is 250 to 400. The region is longer than the width here, so the loop
        // adds at least one window and out.back() belongs to this region.
        for (; start + width < region.end; start += hop) out.push_back({start, start + width, r});
        // The last window ends with the region, so its tail is covered as well.
        if (out.back().end < region.end) out.push_back({region.end - width, region.end, r});
    }
    return out;
}

Embeddings embedWindows(const FeatureFrames& features, const std::vector<bool>& loud,
                        const std::vector<EmbeddingWindow>& windows, std::stop_token stop) {
    Embeddings out;
    out.count = windows.size();
    out.centred.assign(out.count * kEmbeddingDims, 0.0f);
    out.unit.assign(out.count * kEmbeddingDims, 0.0f);
    out.windows = windows;
    if (out.count == 0) return out;

    // Frame-to-frame spread of each coefficient over the frames the windows use:
    // the natural unit of every statistic, the same whoever speaks.
    double frameSum[kHalf] = {}, frameSq[kHalf] = {};
    size_t frameTotal = 0;
    std::vector<bool> useAll(out.count);
    for (size_t w = 0; w < out.count; ++w) {
        if (stop.stop_requested()) throw STTError::cancelled();
        const auto& win = windows[w];
        size_t loudCount = 0;
        for (size_t f = win.begin; f < win.end; ++f) loudCount += loud[f] ? 1 : 0;
        // Falling back to all frames also keeps n above zero for a window without a loud frame, as
        // long as the window is not empty; n is a divisor below.
        useAll[w] = loudCount < kMinLoudFrames;

        double sum[kHalf] = {}, sumSq[kHalf] = {};
        size_t n = 0;
        for (size_t f = win.begin; f < win.end; ++f) {
            if (!useAll[w] && !loud[f]) continue;
            const float* c = features.frame(f);
            for (size_t d = 0; d < kHalf; ++d) {
                sum[d] += c[d + 1];
                sumSq[d] += double(c[d + 1]) * c[d + 1];
            }
            ++n;
        }
        float* row = out.centred.data() + w * kEmbeddingDims;
        for (size_t d = 0; d < kHalf; ++d) {
            const double mean = sum[d] / double(n);
            row[d] = float(mean);
            // Rounding can leave the difference of the two terms slightly below zero for a nearly
            // constant coefficient, and the square root would then be NaN.
            row[kHalf + d] = float(std::sqrt(std::max(0.0, sumSq[d] / double(n) - mean * mean)));
            // Frames shared by overlapping windows enter these totals once per window, and
            // frameTotal counts them the same way, so the ratios stay consistent.
            frameSum[d] += sum[d];
            frameSq[d] += sumSq[d];
        }
        frameTotal += n;
    }

    double spread[kHalf];
    for (size_t d = 0; d < kHalf; ++d) {
        const double mean = frameSum[d] / double(frameTotal);
        // The floor keeps the division below finite when a coefficient hardly varies in the whole
        // recording.
        spread[d] = std::max(1e-3, std::sqrt(std::max(0.0, frameSq[d] / double(frameTotal) - mean * mean)));
    }
    for (size_t d = 0; d < kEmbeddingDims; ++d) {
        double avg = 0;
        for (size_t w = 0; w < out.count; ++w) avg += out.centred[w * kEmbeddingDims + d];
        avg /= double(out.count);
        // The modulo gives a coefficient's mean and its deviation the same unit, so their relative
        // sizes are kept.
        const double unit = spread[d % kHalf];
        for (size_t w = 0; w < out.count; ++w) {
            float& v = out.centred[w * kEmbeddingDims + d];
            v = float((v - avg) / unit);
        }
    }
    for (size_t w = 0; w < out.count; ++w) {
        float* row = out.centred.data() + w * kEmbeddingDims;
        double norm = 0;
        for (size_t d = 0; d < kEmbeddingDims; ++d) norm += double(row[d]) * row[d];
        norm = std::sqrt(norm);
        if (!std::isfinite(norm)) {
            // Statistics overflowed on damaged audio: the window says nothing about a voice.
            std::fill(row, row + kEmbeddingDims, 0.0f);
            continue;
        }
        // The unit row keeps its initial zeros, so its dot product with any finite row is 0 and no
        // direction is made out of rounding noise.
        if (norm < 1e-9) continue;
        float* u = out.unit.data() + w * kEmbeddingDims;
        for (size_t d = 0; d < kEmbeddingDims; ++d) u[d] = float(row[d] / norm);
    }
    return out;
}

// Neighbouring windows of a region are split halfway between their centres, and the outer ones
// reach to their own outer ends. Windows 0 to 150 and 75 to 225 have centres 75 and 150, so the
// split at 112.5 rounds to 113: frame 112 goes to the first, 113 to the second. Both sides compute
// the same expression, so no frame is lost or doubled; this needs each region's windows adjacent
// and in time order.
std::vector<FrameMoments> windowMoments(const FeatureFrames& features, const std::vector<bool>& loud,
                                       const std::vector<EmbeddingWindow>& w) {
    std::vector<FrameMoments> out(w.size());
    for (size_t i = 0; i < w.size(); ++i) {
        const bool first = i == 0 || w[i - 1].region != w[i].region;
        const bool last = i + 1 == w.size() || w[i + 1].region != w[i].region;
        const size_t from = first ? w[i].begin : size_t(std::lround(0.5 * (w[i - 1].centre() + w[i].centre())));
        const size_t to = last ? w[i].end : size_t(std::lround(0.5 * (w[i].centre() + w[i + 1].centre())));
        for (size_t f = from; f < to && f < features.count; ++f)
            if (loud[f]) out[i].add(features.frame(f) + 1);
    }
    return out;
}

}  // namespace quorilo::stt::voiceprint
