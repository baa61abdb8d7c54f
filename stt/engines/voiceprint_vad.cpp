/*
 * Turns per-frame energies into speech regions. One threshold, derived from percentiles of the
 * whole recording, marks the loud frames; their runs are then bridged, filtered by length and
 * padded, in that order. The early returns leave no regions, with `loud` all false.
 */
#include "stt/engines/voiceprint_vad.h"

#include <algorithm>
#include <cmath>

namespace quorilo::stt::voiceprint {
namespace {

// Nearest rank: 101 values at share 0.10 give k = 10. Needs a non-empty vector, as size() - 1
// would wrap; taken by value because nth_element reorders it.
double percentile(std::vector<float> values, double share) {
    const size_t k = std::min(values.size() - 1, size_t(share * double(values.size() - 1) + 0.5));
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(k), values.end());
    return values[k];
}

}  // namespace

VadResult detectSpeech(std::span<const float> energyDb, const VadParameters& p) {
    VadResult out;
    const size_t n = energyDb.size();
    out.loud.assign(n, false);
    if (n == 0) return out;

    std::vector<float> values(energyDb.begin(), energyDb.end());
    const double floorDb = percentile(values, 0.10);
    const double loudDb = percentile(std::move(values), 0.99);
    if (loudDb < p.quietestSpeechDb || loudDb - floorDb < p.minDynamicRangeDb) return out;
    // A floor of -60 and loud frames at -20 with share 0.3 give -48 dB.
    const double threshold = floorDb + p.thresholdShare * (loudDb - floorDb);

    for (size_t i = 0; i < n; ++i) out.loud[i] = energyDb[i] > threshold;

    // Runs of loud frames, joined across short pauses.
    std::vector<SpeechRegion> runs;
    for (size_t i = 0; i < n;) {
        if (!out.loud[i]) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < n && out.loud[j]) ++j;
        // Bridging comes before the length check, so short bursts close together can add up to a
        // region.
        if (!runs.empty() && i - runs.back().end < p.bridgeFrames)
            runs.back().end = j;
        else
            runs.push_back({i, j});
        i = j;
    }
    for (const auto& r : runs) {
        if (r.end - r.begin < p.minRegionFrames) continue;
        SpeechRegion padded{r.begin > p.padFrames ? r.begin - p.padFrames : 0, std::min(n, r.end + p.padFrames)};
        // Padding wider than half the gap would otherwise make neighbours overlap.
        if (!out.regions.empty()) padded.begin = std::max(padded.begin, out.regions.back().end);
        out.regions.push_back(padded);
    }
    return out;
}

}  // namespace quorilo::stt::voiceprint
