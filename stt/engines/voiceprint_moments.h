#pragma once
// Gaussian models of a voice's cepstral frames, kept as sufficient statistics
// (count, sum, sum of outer products) so that the model of any set of windows
// is the sum of theirs, and the likelihood comparison that tells whether two
// sets of frames are better described by one voice or by two.
#include <array>
#include <cstddef>

#include "stt/engines/voiceprint_features.h"

namespace quorilo::stt::voiceprint {

// Cepstra c1 .. c19 of a frame; c0 (the level) says nothing about who speaks.
inline constexpr size_t kMomentDims = kCepstra - 1;
inline constexpr size_t kMomentPairs = kMomentDims * (kMomentDims + 1) / 2;

struct FrameMoments {
    double count = 0;
    std::array<double, kMomentDims> sum{};
    std::array<double, kMomentPairs> outer{};  // upper triangle, row by row

    void add(const float* cepstra);  // c1 .. c19 of one frame
    FrameMoments& operator+=(const FrameMoments& other);
};

struct VoiceComparison {
    // The first `dims` cepstra are modelled (full covariance).
    size_t dims = 16;
    // Weight of the BIC penalty, P / 2 log N for the second model's P = dims +
    // dims (dims + 1) / 2 parameters. Neighbouring frames are far from
    // independent, so the amount of speech weighs less than N frames would.
    double penalty = 1.0;
    // Divergence per frame that two voices must exceed beyond the penalty: one
    // voice's frames at two times differ by as much (what is said, how it is
    // said), whatever the amount of speech.
    double divergence = 0.8;
};

// Per frame of the pair: log|S| - n1/N log|S1| - n2/N log|S2| - divergence -
// penalty * P log N / N (S the frames' covariance, P the parameters of one
// model): below zero, one voice describes the frames of both better than two do,
// once the second model's parameters are paid for. Infinite when either holds
// too few frames for its covariance.
double twoVoiceGain(const FrameMoments& a, const FrameMoments& b, const VoiceComparison& comparison);

// How much better two models (full covariance over the first `dims` cepstra)
// describe the frames of a and b than one does: the log-likelihood ratio
// N log|S| - n1 log|S1| - n2 log|S2|, in units of the parameters the second
// model adds (dims + dims (dims + 1) / 2), which is what it comes to on
// average for frames of one voice cut in two at random were they independent.
// It does not depend on the units of the cepstra. NaN when either holds too
// few frames for its covariance.
double modelContrast(const FrameMoments& a, const FrameMoments& b, size_t dims);

}  // namespace quorilo::stt::voiceprint
