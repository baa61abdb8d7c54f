/*
 * Estimates pitch by normalised autocorrelation and condenses it into one median per window.
 * framePitch filters and decimates a stretch of samples to 4 kHz, correlates it with itself over a
 * range of lags and turns the chosen lag into a log2 frequency. windowPitch calls it on every
 * fourth loud frame of a window. Both give NaN where there is no usable pitch, so callers must
 * test for it before doing arithmetic.
 */
#include "stt/engines/voiceprint_pitch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "stt/engines/voiceprint_features.h"
#include "stt/stt_error.h"

namespace quorilo::stt::voiceprint {
namespace {

// Pitch is measured at 4 kHz: harmonics below 1 kHz carry it, and the lag
// search costs a sixteenth of what it would at 16 kHz.
constexpr size_t kDecimation = 4;
constexpr double kRate = double(kSampleRate) / kDecimation;
constexpr size_t kSpan = 160;  // 40 ms: two periods of the lowest pitch
// 4000 / 420 is 9.5 and truncates to 9; the longest lag comes to 67. Peaks are sought at lags 10
// to 66 only, since each needs a neighbour on both sides.
constexpr size_t kMinLag = size_t(kRate / 420);
constexpr size_t kMaxLag = size_t(kRate / 60) + 1;
constexpr size_t kTaps = 33;
constexpr size_t kFrameStep = 4;
// Normalised correlation a frame must reach to count as voiced.
constexpr float kVoiced = 0.7f;

// Windowed-sinc low-pass at 900 Hz, for taking every fourth sample.
std::array<float, kTaps> lowPass() {
    std::array<float, kTaps> taps{};
    const double cutoff = 900.0 / kSampleRate;
    double sum = 0;
    for (size_t i = 0; i < kTaps; ++i) {
        const double t = double(i) - double(kTaps - 1) / 2;
        const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(kTaps - 1));
        taps[i] = float(sinc * hann);
        sum += taps[i];
    }
    for (float& t : taps) t = float(t / sum);
    return taps;
}

}  // namespace

float framePitch(std::span<const float> samples, size_t frame) {
    static const auto taps = lowPass();
    // The span at the longest lag ends at 160 + 67, and the last energy update reads one value
    // more, hence 228. With the filter that takes 945 samples, about 59 ms; a frame closer to the
    // end of the audio gives NaN.
    constexpr size_t length = kSpan + kMaxLag + 1;
    const size_t begin = frame * kFrameShift;
    if (begin + length * kDecimation + kTaps > samples.size()) return std::numeric_limits<float>::quiet_NaN();
    std::array<float, length> x{};
    for (size_t j = 0; j < length; ++j) {
        const float* s = samples.data() + begin + j * kDecimation;
        float v = 0;
        for (size_t i = 0; i < kTaps; ++i) v += taps[i] * s[i];
        x[j] = v;
    }
    float energy0 = 0;
    for (size_t n = 0; n < kSpan; ++n) energy0 += x[n] * x[n];
    if (energy0 < 1e-10f) return std::numeric_limits<float>::quiet_NaN();
    float energyLag = 0;
    for (size_t n = kMinLag; n < kMinLag + kSpan; ++n) energyLag += x[n] * x[n];
    std::array<float, kMaxLag + 1> correlation{};
    float best = 0;
    for (size_t lag = kMinLag; lag <= kMaxLag; ++lag) {
        float s = 0;
        for (size_t n = 0; n < kSpan; ++n) s += x[n] * x[n + lag];
        correlation[lag] = s / std::sqrt(energy0 * std::max(energyLag, 1e-12f));
        best = std::max(best, correlation[lag]);
        // Slides the lagged energy on by one sample instead of summing 160 squares again for each
        // lag.
        energyLag += x[lag + kSpan] * x[lag + kSpan] - x[lag] * x[lag];
    }
    if (best < kVoiced) return std::numeric_limits<float>::quiet_NaN();
    // The shortest lag whose peak comes near the best: a period's multiples
    // correlate as well as the period itself.
    size_t lag = 0;
    // With a period of 20 samples, peaks of 0.90 at lag 20 and 0.95 at lag 40 give 20, since 0.90
    // exceeds 0.9 * 0.95 = 0.855; taking the best would land an octave too low.
    for (size_t l = kMinLag + 1; l < kMaxLag && lag == 0; ++l)
        if (correlation[l] >= correlation[l - 1] && correlation[l] >= correlation[l + 1] &&
            correlation[l] >= 0.9f * best)
            lag = l;
    if (lag == 0) return std::numeric_limits<float>::quiet_NaN();
    const double a = correlation[lag - 1], b = correlation[lag], c = correlation[lag + 1];
    const double denominator = a - 2 * b + c;
    // Vertex of the parabola through the peak and its neighbours: 0.80, 0.90, 0.84 around lag 20
    // give an offset of 0.125, so 4000 / 20.125, about 199 Hz. On a flat top the whole lag stands.
    const double offset = std::abs(denominator) > 1e-12 ? std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5) : 0.0;
    return float(std::log2(kRate / (double(lag) + offset)));
}

std::vector<float> windowPitch(std::span<const float> samples, const std::vector<bool>& loud,
                               const std::vector<EmbeddingWindow>& windows, std::stop_token stop) {
    std::vector<float> out(windows.size(), std::numeric_limits<float>::quiet_NaN());
    // Windows overlap: each frame is measured once.
    std::vector<float> track;  // per fourth frame from trackBegin: -1 not measured, 0 unvoiced
    size_t trackBegin = 0;
    std::vector<float> voiced;
    for (size_t w = 0; w < windows.size(); ++w) {
        if (stop.stop_requested()) throw STTError::cancelled();
        const auto& win = windows[w];
        if (win.begin < trackBegin || win.begin >= trackBegin + track.size()) {
            trackBegin = win.begin - win.begin % kFrameStep;
            track.clear();
        }
        voiced.clear();
        size_t measured = 0;
        // Rounds up to a multiple of four, as trackBegin is rounded down to one, so that f -
        // trackBegin is a whole number of slots: a window from 150 starts at frame 152.
        for (size_t f = win.begin + (kFrameStep - win.begin % kFrameStep) % kFrameStep; f < win.end; f += kFrameStep) {
            if (f >= loud.size() || !loud[f]) continue;
            const size_t slot = (f - trackBegin) / kFrameStep;
            if (slot >= track.size()) track.resize(slot + 1, -1.0f);
            if (track[slot] < 0) {
                const float pitch = framePitch(samples, f);
                track[slot] = std::isnan(pitch) ? 0.0f : pitch;  // log2 of any pitch found is above 5
            }
            ++measured;
            if (track[slot] > 0) voiced.push_back(track[slot]);
        }
        // Of 75 measured frames 8 must be voiced, as 7 * 10 is below 75. The empty test also
        // covers a window without loud frames, which has no middle element.
        if (voiced.empty() || voiced.size() * 10 < measured) continue;
        auto middle = voiced.begin() + ptrdiff_t(voiced.size() / 2);
        std::nth_element(voiced.begin(), middle, voiced.end());
        out[w] = *middle;
    }
    return out;
}

}  // namespace quorilo::stt::voiceprint
