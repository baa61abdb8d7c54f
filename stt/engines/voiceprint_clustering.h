#pragma once
// Agglomerative clustering of window embeddings on cosine distance with average
// linkage, stopped by a distance threshold or at a given number of clusters;
// without a count, the clusters it proposes are then joined while they are not
// clearly two voices (by models of their frames, with their pitch as a second
// witness, where the windows carry them).
#include <cstddef>
#include <optional>
#include <stop_token>
#include <vector>

#include "stt/engines/voiceprint_count.h"
#include "stt/engines/voiceprint_embedding.h"
#include "stt/engines/voiceprint_moments.h"

namespace quorilo::stt::voiceprint {

// When two clusters the frame models (or, for a change that happens once, the
// separation) keep apart are one voice after all: their voiced windows' mean
// pitch lies within maxPitchGap octaves and their windows within
// maxSpreadRatio of their own spreads apart (cepstralSpreadRatio). One voice's
// stretches differ in their frames with what is said, not in pitch; a second
// voice of the same pitch still lies further apart. Set on the tuning voices
// of bench/voices.tsv (bench/voiceprint.sh).
struct SamePitch {
    double maxPitchGap = 0.3;
    double maxSpreadRatio = 4.5;
};

// The defaults without a count are set for the kit's counting windows (3 s
// long, 1.5 s apart), on which a voice's own variation from word to word has
// largely averaged out.
struct ClusteringParameters {
    // Clusters whose average cosine distance exceeds this stay apart (no count given).
    double stopDistance = 0.8;
    // Without a count, clusters with less speech than this (and fewer windows
    // than this share of all) are folded into their nearest larger cluster; when
    // no cluster is that large, the recording is too short to tell voices apart
    // and all of it is one speaker. Short replies count together.
    double minClusterShare = 0.03;
    double minClusterSeconds = 4.5;
    // Without a count, two clusters that take turns (each heard at least twice)
    // whose centroids lie closer than this, in units of the recording's frame
    // spread, are one voice varying, not two voices.
    double minSeparation = 1.65;
    // Two clusters that do not take turns (one of them heard once) must lie this
    // far apart, times (1 + fewWindows / the smaller cluster's window count):
    // one voice drifting (growing tired or soft, moving away from the
    // microphone) splits that way too, and as the few windows picked out
    // of a voice lean away from the rest by chance, a small cluster needs more.
    double minSeparationOnce = 2.2;
    double fewWindows = 0.5;
    // Runs shorter than this many windows do not count as a turn.
    size_t minTurnWindows = 1;
    size_t refinePasses = 5;
    // Without a count, when the embeddings carry frame moments: whether two
    // clusters that take turns are one voice is decided by comparing Gaussian
    // models of their frames (twoVoiceGain) in place of minSeparation, so that
    // each recording's own within-voice spread is the yardstick and the
    // decision grows surer with the amount of speech; the tree proposes the
    // clusters from a cut at frameStopDistance. Set on the tuning voices of
    // bench/voices.tsv (bench/voiceprint.sh).
    std::optional<VoiceComparison> frameComparison = VoiceComparison{};
    double frameStopDistance = 1.0;
    // With the frame models, when the embeddings carry pitch: a second
    // witness that may only join clusters the first decision keeps apart.
    std::optional<SamePitch> samePitch = SamePitch{};
    // With the frame models, when they find more than one voice: how many is
    // chosen over the whole recording (CountByContrast) from the partitions a
    // given count of each size would make, not by joining pairs. Off: the
    // frame models' own count.
    std::optional<CountByContrast> countByContrast;
};

// One step of the dendrogram: the clusters holding windows a and b join at distance.
struct Merge {
    size_t a = 0;
    size_t b = 0;
    float distance = 0;
};

// Every merge of average-linkage clustering over the unit rows, in ascending
// distance (nearest-neighbour chain: quadratic time, one triangular table of
// floats). Checks the stop token as it goes.
std::vector<Merge> averageLinkage(const Embeddings& embeddings, std::stop_token stop = {});

// Cluster labels 0, 1, 2 ... in order of first appearance, one per window. With
// a count the result has exactly min(count, windows) clusters, reached by the
// same weighing as without one.
std::vector<int> clusterWindows(const Embeddings& embeddings, std::optional<size_t> count,
                                const ClusteringParameters& parameters = {}, std::stop_token stop = {});

// Labels for `fine` windows from labelled `coarse` windows over the same speech
// regions: each takes the label of the coarse window of its region whose centre
// lies nearest. Renumbered by first appearance.
std::vector<int> carryLabels(const std::vector<EmbeddingWindow>& coarse, const std::vector<int>& coarseLabels,
                             const std::vector<EmbeddingWindow>& fine);

// Labels renumbered in order of first appearance; returns the number of labels.
size_t renumberByAppearance(std::vector<int>& labels);

}  // namespace quorilo::stt::voiceprint
