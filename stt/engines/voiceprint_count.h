#pragma once
// How many voices a recording holds, chosen over the whole recording: the
// clustering partitions the windows into each count of voices in turn, as it
// does when the count is given, and the count whose clusters stand out from
// those of one more is kept.
#include <cstddef>
#include <vector>

#include "stt/engines/voiceprint_moments.h"

namespace quorilo::stt::voiceprint {

// A count K is borne out when the two least distinct of its K clusters lie at
// least minContrast apart (modelContrast) and at least `elbow` times further
// apart than the two least distinct of K + 1: past the true count the next
// cluster only cuts one voice in two, which each further count does about as
// well, so the contrast drops at the true count and stays low after it. Both
// are ratios in the recording's own units (likelihoods of its frames). Set on
// the tuning voices of bench/voices.tsv (bench/voiceprint.sh), whose
// conversations last up to three minutes. Not for long recordings yet: the
// contrast grows with the speech, and in half an hour of two voices taking
// turns the clusters that cut one voice by what it says stand out as well
// (counted 6 where joining pairs counts 2).
struct CountByContrast {
    size_t maxSpeakers = 6;
    double minContrast = 30;
    double elbow = 2.5;
};

// The least modelContrast between two clusters of `labels` (0 .. k - 1, one
// per window), their models summed from the windows' moments; NaN when no two
// clusters hold frames enough to model.
double weakestContrast(const std::vector<FrameMoments>& windows, const std::vector<int>& labels, size_t dims);

// `contrasts[i]` is weakestContrast of the partition into i + 2 clusters (NaN
// where there is none), for 2 .. maxSpeakers + 1 clusters. Returns the largest
// count from 3 to maxSpeakers that is borne out, else 2.
size_t chooseCount(const std::vector<double>& contrasts, const CountByContrast& parameters);

}  // namespace quorilo::stt::voiceprint
