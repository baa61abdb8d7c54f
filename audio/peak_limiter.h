#pragma once
// Keeps a sum of audio signals inside full scale without clipping: the gain
// drops at once when a peak would pass the ceiling and comes back smoothly
// (about 100 ms), the same gain for every channel of a frame.
#include <algorithm>
#include <cmath>
#include <cstddef>

namespace quorilo::audio {

class PeakLimiter {
public:
    static constexpr float kCeiling = 0.98f;

    explicit PeakLimiter(int sampleRate = 48000)
        : release_(static_cast<float>(std::exp(-1.0 / (0.1 * std::max(sampleRate, 1))))) {}

    // Limits `frames` interleaved frames of `channels` samples in place.
    void process(float* samples, size_t frames, int channels) {
        for (size_t i = 0; i < frames; ++i) {
            float* frame = samples + i * static_cast<size_t>(channels);
            float peak = 0;
            for (int c = 0; c < channels; ++c) peak = std::max(peak, std::fabs(frame[c]));
            envelope_ = std::max(peak, envelope_ * release_);
            if (envelope_ <= kCeiling) continue;
            const float gain = kCeiling / envelope_;
            for (int c = 0; c < channels; ++c) frame[c] *= gain;
        }
    }

private:
    float release_;
    float envelope_ = 0;
};

}  // namespace quorilo::audio
