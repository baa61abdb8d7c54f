#include "stt/engines/voiceprint_moments.h"

#include <cmath>
#include <limits>
#include <vector>

namespace quorilo::stt::voiceprint {
namespace {

constexpr size_t pairIndex(size_t i, size_t j) {  // i <= j
    return i * kMomentDims - i * (i - 1) / 2 + (j - i);
}

// log|covariance| of the first `dims` coefficients, by Cholesky; NaN when the
// frames do not span them (too few, or all alike).
double logDeterminant(const FrameMoments& m, size_t dims) {
    std::vector<double> c(dims * dims);
    for (size_t i = 0; i < dims; ++i)
        for (size_t j = i; j < dims; ++j) {
            const double v = m.outer[pairIndex(i, j)] / m.count - (m.sum[i] / m.count) * (m.sum[j] / m.count);
            c[i * dims + j] = c[j * dims + i] = v;
        }
    double logDet = 0;
    for (size_t j = 0; j < dims; ++j) {
        double d = c[j * dims + j];
        for (size_t k = 0; k < j; ++k) d -= c[j * dims + k] * c[j * dims + k];
        if (!(d > 1e-12)) return std::numeric_limits<double>::quiet_NaN();
        const double root = std::sqrt(d);
        c[j * dims + j] = root;
        logDet += 2 * std::log(root);
        for (size_t i = j + 1; i < dims; ++i) {
            double v = c[i * dims + j];
            for (size_t k = 0; k < j; ++k) v -= c[i * dims + k] * c[j * dims + k];
            c[i * dims + j] = v / root;
        }
    }
    return logDet;
}

double modelParameters(size_t dims) {
    const double d = double(dims);
    return d + d * (d + 1) / 2;
}

// log|S| - n1/N log|S1| - n2/N log|S2| of the pair; NaN when either holds too
// few frames for its covariance or the frames do not span it.
double perFrameGain(const FrameMoments& a, const FrameMoments& b, size_t dims) {
    if (a.count <= double(dims) || b.count <= double(dims)) return std::numeric_limits<double>::quiet_NaN();
    FrameMoments both = a;
    both += b;
    const double la = logDeterminant(a, dims), lb = logDeterminant(b, dims), lab = logDeterminant(both, dims);
    const double n = both.count;
    return lab - a.count / n * la - b.count / n * lb;  // NaN when any is
}

}  // namespace

void FrameMoments::add(const float* cepstra) {
    count += 1;
    for (size_t i = 0; i < kMomentDims; ++i) {
        const double x = cepstra[i];
        sum[i] += x;
        for (size_t j = i; j < kMomentDims; ++j) outer[pairIndex(i, j)] += x * double(cepstra[j]);
    }
}

FrameMoments& FrameMoments::operator+=(const FrameMoments& other) {
    count += other.count;
    for (size_t i = 0; i < kMomentDims; ++i) sum[i] += other.sum[i];
    for (size_t i = 0; i < kMomentPairs; ++i) outer[i] += other.outer[i];
    return *this;
}

double twoVoiceGain(const FrameMoments& a, const FrameMoments& b, const VoiceComparison& p) {
    // Too few frames to model is no voice of its own.
    const double gain = perFrameGain(a, b, p.dims);
    if (!std::isfinite(gain)) return -std::numeric_limits<double>::infinity();
    const double n = a.count + b.count;
    return gain - p.divergence - p.penalty * modelParameters(p.dims) * std::log(n) / n;
}

double modelContrast(const FrameMoments& a, const FrameMoments& b, size_t dims) {
    return perFrameGain(a, b, dims) * (a.count + b.count) / modelParameters(dims);
}

}  // namespace quorilo::stt::voiceprint
