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
    const double d = double(p.dims);
    const double parameters = d + d * (d + 1) / 2;
    // Too few frames to model is no voice of its own.
    if (a.count <= d || b.count <= d) return -std::numeric_limits<double>::infinity();
    FrameMoments both = a;
    both += b;
    const double la = logDeterminant(a, p.dims), lb = logDeterminant(b, p.dims), lab = logDeterminant(both, p.dims);
    if (!std::isfinite(la) || !std::isfinite(lb) || !std::isfinite(lab))
        return -std::numeric_limits<double>::infinity();
    const double n = both.count;
    return lab - a.count / n * la - b.count / n * lb - p.divergence - p.penalty * parameters * std::log(n) / n;
}

}  // namespace quorilo::stt::voiceprint
