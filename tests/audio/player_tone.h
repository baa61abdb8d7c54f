#pragma once
// Measures a sine tone inside a recording: where it starts and ends and its
// frequency, independently of how it was made.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

namespace quorilo::test {

struct ToneSpan {
    double start = 0;  // seconds from the recording's start
    double end = 0;
    double frequency = 0;
    double length() const { return end - start; }
};

// The span from the first to the last sample louder than `threshold`, and the
// frequency: the median of the periods between the rising zero crossings inside
// it (interpolated between samples). A dropout (a busy machine's late block, a
// sink's underrun) is one long period among hundreds and moves the median by
// nothing, while it would lower a count of crossings over the whole span; a
// wrong pitch moves every period.
inline std::optional<ToneSpan> measureTone(const std::vector<float>& mono, int rate, float threshold = 0.05f) {
    size_t first = mono.size(), last = 0;
    for (size_t i = 0; i < mono.size(); ++i) {
        if (std::fabs(mono[i]) > threshold) {
            if (first == mono.size()) first = i;
            last = i;
        }
    }
    if (first >= last) return std::nullopt;
    std::vector<double> periods;
    double previous = -1;
    for (size_t i = first + 1; i <= last; ++i) {
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            const double at = double(i - 1) + mono[i - 1] / (mono[i - 1] - mono[i]);
            if (previous >= 0) periods.push_back(at - previous);
            previous = at;
        }
    }
    ToneSpan span;
    span.start = double(first) / rate;
    span.end = double(last + 1) / rate;
    if (!periods.empty()) {
        const auto middle = periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2);
        std::nth_element(periods.begin(), middle, periods.end());
        span.frequency = rate / *middle;
    }
    return span;
}

}  // namespace quorilo::test

namespace quorilo::test {

// When the tone first stays above `hz` for `periods` periods in a row (seconds from
// the recording's start), judged from the spacing of rising zero crossings; -1 if never.
inline double firstTimeAbove(const std::vector<float>& mono, int rate, double hz, int periods = 20) {
    double previous = -1, runStart = -1;
    int run = 0;
    for (size_t i = 1; i < mono.size(); ++i) {
        if (!(mono[i - 1] < 0 && mono[i] >= 0)) continue;
        const double at = double(i - 1) + mono[i - 1] / (mono[i - 1] - mono[i]);
        if (previous >= 0 && rate / (at - previous) > hz) {
            if (run++ == 0) runStart = previous;
            if (run >= periods) return runStart / rate;
        } else {
            run = 0;
        }
        previous = at;
    }
    return -1;
}

// The amplitude of a sine of `hz` in the `count` samples of `mono` from `from`
// (a single-bin DFT, Goertzel's): about `level` for `level * sin(...)`, about 0
// for other tones a whole number of cycles long. Samples past the end count as 0.
inline double toneLevel(const std::vector<float>& mono, int rate, size_t from, size_t count, double hz) {
    const double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < from + count; ++i) {
        const double s = (i < mono.size() ? mono[i] : 0.0) + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double re = s1 - s2 * std::cos(w), im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / static_cast<double>(count);
}

}  // namespace quorilo::test
