#pragma once
// Witnesses of whether two clusters of windows are one voice cut in two that
// do not depend on the recording's scale: how many of their own spreads apart
// their cepstral statistics lie, and how far apart their pitch lies.
#include <vector>

#include "stt/engines/voiceprint_embedding.h"

namespace quorilo::stt::voiceprint {

// The windows of clusters a and b projected on the line between their
// centroids: the distance of the two means over the pooled spread about them,
// less what the windows' own scatter puts between two centroids by chance
// (all of it for a cluster of a window or two picked out because it leans
// away from the rest). One voice cut in two lies about 3 apart.
double cepstralSpreadRatio(const Embeddings& embeddings, const std::vector<int>& labels, int a, int b);

// How far apart, in octaves, the mean pitch of the two clusters' voiced windows lies;
// infinite when either has none.
double pitchGap(const Embeddings& embeddings, const std::vector<int>& labels, int a, int b);

}  // namespace quorilo::stt::voiceprint
