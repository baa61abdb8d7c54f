/*
 * Models each label by summing its windows' moments, scores a partition by its two least distinct
 * clusters, and picks a speaker count from a list of such scores. chooseCount reads the scores by
 * position alone, so they must be listed by growing count with no gaps; a partition that cannot be
 * scored is held as NaN.
 */
#include "stt/engines/voiceprint_count.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorilo::stt::voiceprint {

double weakestContrast(const std::vector<FrameMoments>& windows, const std::vector<int>& labels, size_t dims) {
    if (labels.empty()) return std::numeric_limits<double>::quiet_NaN();
    const size_t k = size_t(*std::max_element(labels.begin(), labels.end())) + 1;
    std::vector<FrameMoments> clusters(k);
    for (size_t i = 0; i < labels.size() && i < windows.size(); ++i) clusters[size_t(labels[i])] += windows[i];
    // Starting at NaN lets the first finite contrast in, since !(c >= NaN) is true where c < NaN
    // would be false.
    double weakest = std::numeric_limits<double>::quiet_NaN();
    for (size_t a = 0; a < k; ++a)
        for (size_t b = a + 1; b < k; ++b)
            // A cluster too small to model has no say.
            if (const double c = modelContrast(clusters[a], clusters[b], dims); std::isfinite(c) && !(c >= weakest))
                weakest = c;
    return weakest;
}

size_t chooseCount(const std::vector<double>& contrasts, const CountByContrast& p) {
    size_t chosen = 2;
    for (size_t count = 3; count <= p.maxSpeakers && count - 2 < contrasts.size(); ++count) {
        const double here = contrasts[count - 2];
        if (!std::isfinite(here) || here < p.minContrast) continue;
        // With no next partition, or none that can be modelled, nothing drops.
        const double next = count - 1 < contrasts.size() && std::isfinite(contrasts[count - 1]) ? contrasts[count - 1] : 0.0;
        // With the default limits, contrasts {80, 60, 10} pass at count 3 (60 >= 2.5 * 10) and
        // fail at 4 (10 < 30), giving 3. The loop runs on after a success, so a larger count that
        // passes replaces it.
        if (here >= p.elbow * next) chosen = count;
    }
    return chosen;
}

}  // namespace quorilo::stt::voiceprint
