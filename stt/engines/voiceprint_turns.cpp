/*
 * Turns labelled windows into speaker turns in seconds. Labels go from windows to frames, each
 * change of voice is moved to the frame where the two voices' models split best, and frames are
 * then gathered into runs. Short runs are folded into neighbours, and what is left is joined
 * across short pauses and renumbered. The steps depend on their order: the models are built from
 * the first frame labels, and folding needs the final boundaries. Windows and regions must come in
 * time order.
 */
#include "stt/engines/voiceprint_turns.h"

#include <algorithm>
#include <cmath>

#include "stt/engines/voiceprint_clustering.h"

namespace quorilo::stt::voiceprint {
namespace {

constexpr size_t kDims = kCepstra - 1;  // c1 .. c19; c0 follows loudness, not the voice

// A diagonal Gaussian over one speaker's cepstra.
struct VoiceModel {
    double mean[kDims] = {};
    double invVar[kDims] = {};
    double logNorm = 0;
    // The constant with 2 pi is left out, so a value means something only as a difference between
    // two models, where that constant cancels. c points at c0, hence the d + 1.
    double logLikelihood(const float* c) const {
        double s = logNorm;
        for (size_t d = 0; d < kDims; ++d) {
            const double diff = c[d + 1] - mean[d];
            s -= 0.5 * diff * diff * invVar[d];
        }
        return s;
    }
};

std::vector<VoiceModel> voiceModels(const FeatureFrames& features, const std::vector<bool>& loud,
                                    const std::vector<int>& frameLabel, size_t k) {
    std::vector<VoiceModel> models(k);
    std::vector<double> sum(k * kDims, 0), sq(k * kDims, 0);
    std::vector<size_t> n(k, 0);
    for (size_t f = 0; f < frameLabel.size(); ++f) {
        if (frameLabel[f] < 0 || !loud[f]) continue;
        const size_t l = size_t(frameLabel[f]);
        const float* c = features.frame(f);
        for (size_t d = 0; d < kDims; ++d) {
            sum[l * kDims + d] += c[d + 1];
            sq[l * kDims + d] += double(c[d + 1]) * c[d + 1];
        }
        ++n[l];
    }
    for (size_t l = 0; l < k; ++l) {
        // A label without loud frames gets mean 0 and the floor variance instead of a division by
        // zero. The floor of 0.01 below also keeps a coefficient that hardly varies from
        // dominating the likelihood or making its logarithm infinite.
        const double count = std::max<double>(1, double(n[l]));
        for (size_t d = 0; d < kDims; ++d) {
            const double m = sum[l * kDims + d] / count;
            const double v = std::max(1e-2, sq[l * kDims + d] / count - m * m);
            models[l].mean[d] = m;
            models[l].invVar[d] = 1.0 / v;
            models[l].logNorm -= 0.5 * std::log(v);
        }
    }
    return models;
}

struct Run {
    size_t begin, end;
    int label;
};

}  // namespace

std::vector<SpeakerTurn> buildTurns(const FeatureFrames& features, const VadResult& vad,
                                    const std::vector<EmbeddingWindow>& windows, const std::vector<int>& labels,
                                    const TurnParameters& p) {
    if (windows.empty() || labels.size() != windows.size()) return {};
    // Labels index the models and run lengths below, so they must not be negative.
    const size_t k = size_t(*std::max_element(labels.begin(), labels.end())) + 1;

    // 1. Each frame of a region belongs to the window of that region whose centre is nearest.
    std::vector<int> frameLabel(features.count, -1);
    for (size_t w = 0; w < windows.size(); ++w) {
        const auto& region = vad.regions[windows[w].region];
        const bool firstInRegion = w == 0 || windows[w - 1].region != windows[w].region;
        const bool lastInRegion = w + 1 == windows.size() || windows[w + 1].region != windows[w].region;
        // Both bounds round the same midpoint up, so neighbouring windows meet without gap or
        // overlap: centres 75 and 150 meet at 112.5, and frame 113 is the first of the later
        // window. The first and last windows stretch to the region's edges.
        const size_t from = firstInRegion ? region.begin
                                          : size_t(std::ceil(0.5 * (windows[w - 1].centre() + windows[w].centre())));
        const size_t to = lastInRegion ? region.end
                                       : size_t(std::ceil(0.5 * (windows[w].centre() + windows[w + 1].centre())));
        for (size_t f = from; f < to && f < features.count; ++f) frameLabel[f] = labels[w];
    }

    // 2. Move each change between neighbouring windows to the frame between their
    //    centres that best splits the stretch between the two voices.
    const auto models = voiceModels(features, vad.loud, frameLabel, k);
    for (size_t w = 0; w + 1 < windows.size(); ++w) {
        if (windows[w].region != windows[w + 1].region || labels[w] == labels[w + 1]) continue;
        const auto& before = models[size_t(labels[w])];
        const auto& after = models[size_t(labels[w + 1])];
        const size_t lo = size_t(windows[w].centre()), hi = size_t(windows[w + 1].centre());
        double running = 0, best = 0;
        size_t split = lo;
        for (size_t f = lo; f < hi; ++f) {
            // The running sum is how much better the earlier voice explains the frames so far, and
            // the split goes after its highest point. Differences of +2, +1, -3, +1 sum to 2, 3,
            // 0, 1, so two frames stay with the earlier voice. If the sum never rises above zero,
            // the whole stretch goes to the later one. Quiet frames add nothing.
            if (vad.loud[f]) running += before.logLikelihood(features.frame(f)) - after.logLikelihood(features.frame(f));
            if (running > best) {
                best = running;
                split = f + 1;
            }
        }
        for (size_t f = lo; f < hi; ++f) frameLabel[f] = f < split ? labels[w] : labels[w + 1];
    }

    // 3. Runs of one label inside each region.
    std::vector<std::vector<Run>> regionRuns(vad.regions.size());
    for (size_t r = 0; r < vad.regions.size(); ++r) {
        const auto& region = vad.regions[r];
        for (size_t f = region.begin; f < region.end;) {
            size_t g = f;
            while (g < region.end && frameLabel[g] == frameLabel[f]) ++g;
            // Frames still at -1 belong to no window and form no run.
            if (frameLabel[f] >= 0) regionRuns[r].push_back({f, g, frameLabel[f]});
            f = g;
        }
    }

    // 4. Fold short runs into the longer neighbour of their region, but never a
    //    speaker's longest run, so no speaker found by clustering disappears.
    for (;;) {
        // Measured afresh on each pass, since a fold lengthens one run and may change which is a
        // speaker's longest. Only one run is folded per pass; it merges with a neighbour, so the
        // runs grow fewer and the loop ends.
        std::vector<size_t> longest(k, 0);
        for (const auto& runs : regionRuns)
            for (const auto& run : runs) longest[size_t(run.label)] = std::max(longest[size_t(run.label)], run.end - run.begin);
        bool changed = false;
        for (auto& runs : regionRuns) {
            size_t shortest = runs.size();
            for (size_t i = 0; i < runs.size(); ++i) {
                const size_t len = runs[i].end - runs[i].begin;
                // A run alone in its region has no neighbour to join and stays, however short.
                if (runs.size() < 2 || len >= p.minRunFrames || len == longest[size_t(runs[i].label)]) continue;
                if (shortest == runs.size() || len < runs[shortest].end - runs[shortest].begin) shortest = i;
            }
            if (shortest == runs.size()) continue;
            const size_t i = shortest;
            const size_t prevLen = i > 0 ? runs[i - 1].end - runs[i - 1].begin : 0;
            const size_t nextLen = i + 1 < runs.size() ? runs[i + 1].end - runs[i + 1].begin : 0;
            // Equal neighbours favour the earlier one. A missing neighbour has length 0 and so
            // loses to the one that exists. Runs of 200, 20 and 90 frames labelled 0, 1, 0 become
            // a single run of 310.
            runs[i].label = prevLen >= nextLen ? runs[i - 1].label : runs[i + 1].label;
            // Join equal neighbours.
            std::vector<Run> joined;
            for (const auto& run : runs) {
                if (!joined.empty() && joined.back().label == run.label && joined.back().end == run.begin)
                    joined.back().end = run.end;
                else
                    joined.push_back(run);
            }
            runs = std::move(joined);
            changed = true;
            break;
        }
        if (!changed) break;
    }

    // 5. Turns, with a speaker's turns a short pause apart joined.
    std::vector<Run> all;
    for (const auto& runs : regionRuns)
        for (const auto& run : runs) {
            // Compares only with the run just before, so another speaker in between keeps two
            // turns apart. Joining takes the pause into the turn. The subtraction is unsigned and
            // relies on the regions being in time order.
            if (!all.empty() && all.back().label == run.label && run.begin - all.back().end < p.joinGapFrames)
                all.back().end = run.end;
            else
                all.push_back(run);
        }
    std::vector<int> speakers;
    for (const auto& run : all) speakers.push_back(run.label);
    renumberByAppearance(speakers);
    std::vector<SpeakerTurn> turns;
    // speakers runs parallel to all and holds the renumbered labels. A run's end is exclusive, so
    // frames 150 to 400 give 1.5 s to 4.0 s, and touching turns share that instant without
    // overlapping.
    for (size_t i = 0; i < all.size(); ++i)
        turns.push_back({speakers[i], double(all[i].begin) * kFrameSeconds, double(all[i].end) * kFrameSeconds});
    return turns;
}

}  // namespace quorilo::stt::voiceprint
