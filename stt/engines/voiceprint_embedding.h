#pragma once
// Speaker embeddings: cepstral statistics (mean and spread) over short
// overlapping windows of the speech regions, centred on the recording's average.
#include <cstddef>
#include <stop_token>
#include <vector>

#include "stt/engines/voiceprint_features.h"
#include "stt/engines/voiceprint_moments.h"
#include "stt/engines/voiceprint_vad.h"

namespace quorilo::stt::voiceprint {

struct EmbeddingParameters {
    size_t windowFrames = 150;  // 1.5 s
    size_t hopFrames = 75;      // 0.75 s
    // Above this many windows the hop grows, which bounds the clustering's
    // pairwise table (an hour of speech stays near this count).
    size_t maxWindows = 4000;
};

// A window of frames [begin, end) inside one speech region.
struct EmbeddingWindow {
    size_t begin = 0;
    size_t end = 0;
    size_t region = 0;  // index of its speech region
    double centre() const { return 0.5 * double(begin + end); }
};

// Windows covering every region whole, in time order; a region shorter than a
// window gets one window of its own length.
std::vector<EmbeddingWindow> embeddingWindows(const std::vector<SpeechRegion>& regions,
                                              const EmbeddingParameters& parameters = {});

inline constexpr size_t kEmbeddingDims = 2 * (kCepstra - 1);  // mean and spread of c1 .. c19

struct Embeddings {
    size_t count = 0;
    // Row-major count x kEmbeddingDims: each window's statistics less the
    // recording's average, in units of the recording's frame-to-frame spread.
    // Their length says how far a window lies from the recording as a whole.
    std::vector<float> centred;
    // The windows the rows describe.
    std::vector<EmbeddingWindow> windows;
    // The same rows scaled to unit length (all zeros for a row of no length),
    // so that cosine similarity is a dot product.
    std::vector<float> unit;

    // Moments of each window's own frames (windowMoments), where the voices are
    // counted by comparing models of their frames; else empty.
    std::vector<FrameMoments> moments;
    // Each window's median log2 voice pitch (NaN where too little is voiced),
    // where a second witness of who speaks is asked for; else empty.
    std::vector<float> pitch;

    const float* centredRow(size_t i) const { return centred.data() + i * kEmbeddingDims; }
    const float* unitRow(size_t i) const { return unit.data() + i * kEmbeddingDims; }
};

// `loud` selects the frames that speak; a window with too few of them uses all
// its frames. Checks the stop token per window.
Embeddings embedWindows(const FeatureFrames& features, const std::vector<bool>& loud,
                        const std::vector<EmbeddingWindow>& windows, std::stop_token stop = {});

// Moments of each window's loud frames, each frame counted once: a frame belongs
// to the window of its speech region whose centre lies nearest.
std::vector<FrameMoments> windowMoments(const FeatureFrames& features, const std::vector<bool>& loud,
                                        const std::vector<EmbeddingWindow>& windows);

}  // namespace quorilo::stt::voiceprint
