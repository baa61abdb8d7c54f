/*
 * Turns samples into an energy and a set of cepstra per frame. The constructor prepares what is
 * the same for every frame: the transform, the window, the mel filters and the cosine table.
 * compute then takes each frame through offset removal, pre-emphasis, windowing, power spectrum,
 * log mel energies and cosine transform, in that order. A frame whose numbers are not finite comes
 * out as silence with zero cepstra, so the output still has one entry per frame position.
 */
#include "stt/engines/voiceprint_features.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

#include "stt/ffmpeg_error.h"
#include "stt/stt_error.h"

namespace quorilo::stt::voiceprint {
namespace {

constexpr double kMelLowHz = 60.0;
constexpr double kMelHighHz = 7600.0;
constexpr float kPreEmphasis = 0.97f;
constexpr size_t kFramesPerCheck = 500;  // 5 s of audio between cancellation checks

// The two functions are inverses, so edges spaced evenly in mel can be mapped back to hertz; 1000
// Hz is about 1000 mel.
double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// Aligned scratch buffers for the transform, freed with av_free.
struct AlignedFloats {
    // The transform is set up without the flag for unaligned data, so its buffers need the
    // alignment av_malloc gives, which a plain vector does not promise.
    explicit AlignedFloats(size_t n) : data(static_cast<float*>(av_malloc(n * sizeof(float)))) {
        if (!data) throw std::bad_alloc();
    }
    ~AlignedFloats() { av_free(data); }
    // A copy would free the same block twice.
    AlignedFloats(const AlignedFloats&) = delete;
    AlignedFloats& operator=(const AlignedFloats&) = delete;
    float* data;
};

}  // namespace

// The short case is tested first because the unsigned subtraction would wrap. kFrameLength samples
// give one frame and kFrameShift more give a second; a tail too short for another frame is
// dropped.
size_t frameCount(size_t samples) {
    return samples < size_t(kFrameLength) ? 0 : 1 + (samples - kFrameLength) / kFrameShift;
}

FeatureExtractor::FeatureExtractor() {
    const float scale = 1.0f;
    AVTXContext* ctx = nullptr;
    av_tx_fn fn = nullptr;
    const int rc = av_tx_init(&ctx, &fn, AV_TX_FLOAT_RDFT, 0, kFftSize, &scale, 0);
    if (rc < 0 || !ctx) {
        throw std::runtime_error("cannot set up the spectral transform: " + ffmpegErrorText(rc));
    }
    tx_ = ctx;
    txFn_ = fn;

    window_.resize(kFrameLength);
    for (int i = 0; i < kFrameLength; ++i)
        window_[i] = float(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kFrameLength - 1)));

    // Triangular mel filters over the power spectrum's bins.
    const int bins = kFftSize / 2 + 1;
    const double melLow = hzToMel(kMelLowHz), melHigh = hzToMel(kMelHighHz);
    // Each band uses three neighbouring edges and shares two of them with the next band, hence two
    // more edges than bands. They are kept as fractional bin positions.
    std::vector<double> edges(kMelBands + 2);
    for (int i = 0; i < kMelBands + 2; ++i)
        edges[i] = melToHz(melLow + (melHigh - melLow) * i / (kMelBands + 1)) * kFftSize / kSampleRate;
    for (int b = 0; b < kMelBands; ++b) {
        const double lo = edges[b], mid = edges[b + 1], hi = edges[b + 2];
        const int first = std::max(0, int(std::ceil(lo)));
        const int last = std::min(bins - 1, int(std::floor(hi)));
        std::vector<float> w;
        for (int k = first; k <= last; ++k) {
            // The weight rises from lo to 1 at mid and falls to 0 at hi: with edges 2, 4 and 7,
            // bin 3 gets 0.5, bin 4 gets 1 and bin 5 gets 2/3.
            const double v = k <= mid ? (k - lo) / (mid - lo) : (hi - k) / (hi - mid);
            w.push_back(float(std::max(0.0, v)));
        }
        // Only the bins under the triangle are stored, so compute must add this first bin back
        // when it reads the power spectrum.
        melFirstBin_.push_back(first);
        melWeights_.push_back(std::move(w));
    }

    // One row of cosines per coefficient. Row 0 is constant, so coefficient 0 follows the overall
    // level of the log mel energies.
    dct_.resize(size_t(kCepstra) * kMelBands);
    for (int c = 0; c < kCepstra; ++c)
        for (int b = 0; b < kMelBands; ++b)
            dct_[size_t(c) * kMelBands + b] =
                float(std::sqrt(2.0 / kMelBands) * std::cos(std::numbers::pi * c * (b + 0.5) / kMelBands));
}

FeatureExtractor::~FeatureExtractor() { av_tx_uninit(&tx_); }

FeatureFrames FeatureExtractor::compute(std::span<const float> samples, std::stop_token stop) {
    FeatureFrames out;
    out.count = frameCount(samples.size());
    out.energyDb.resize(out.count);
    out.cepstra.resize(out.count * kCepstra);

    // A real transform of kFftSize samples yields kFftSize / 2 + 1 complex values, which take
    // kFftSize + 2 floats.
    AlignedFloats in(kFftSize), spectrum(kFftSize + 2);
    std::vector<float> power(kFftSize / 2 + 1), logMel(kMelBands);
    for (size_t f = 0; f < out.count; ++f) {
        if (f % kFramesPerCheck == 0 && stop.stop_requested()) throw STTError::cancelled();
        const float* x = samples.data() + f * kFrameShift;

        double sum = 0, sumSq = 0;
        for (int i = 0; i < kFrameLength; ++i) {
            sum += x[i];
            sumSq += double(x[i]) * x[i];
        }
        if (!std::isfinite(sumSq)) {
            // Damaged samples: the frame counts as silence rather than poisoning every statistic.
            out.energyDb[f] = -100.0f;
            // The cepstra keep the zeros that resize gave them.
            continue;
        }
        const double mean = sum / kFrameLength;
        const double meanPower = std::max(0.0, sumSq / kFrameLength - mean * mean);
        // A mean power of 0.01 gives -20 dB. The threshold 1e-10 is itself -100 dB, so the scale
        // meets its floor without a jump and log10 never sees zero.
        out.energyDb[f] = float(meanPower > 1e-10 ? 10.0 * std::log10(meanPower) : -100.0);

        // Remove the frame's offset, pre-emphasise, window, zero-pad.
        float prev = float(f == 0 || !std::isfinite(x[-1]) ? x[0] : x[-1]) - float(mean);
        // Past the first frame, prev starts as the sample just before the frame, less this frame's
        // mean, so the filter runs across the frame edge without a false step.
        for (int i = 0; i < kFrameLength; ++i) {
            const float cur = x[i] - float(mean);
            in.data[i] = (cur - kPreEmphasis * prev) * window_[i];
            prev = cur;
        }
        for (int i = kFrameLength; i < kFftSize; ++i) in.data[i] = 0;
        txFn_(tx_, spectrum.data, in.data, sizeof(float));
        for (int k = 0; k <= kFftSize / 2; ++k) {
            const float re = spectrum.data[2 * k], im = spectrum.data[2 * k + 1];
            power[k] = re * re + im * im;
        }
        for (int b = 0; b < kMelBands; ++b) {
            double e = 0;
            const auto& w = melWeights_[b];
            for (size_t j = 0; j < w.size(); ++j) e += double(w[j]) * power[melFirstBin_[b] + j];
            // The floor keeps the logarithm finite for a band without energy.
            logMel[b] = float(std::log(std::max(e, 1e-8)));
        }
        float* c = out.cepstra.data() + f * kCepstra;
        bool finite = true;
        for (int k = 0; k < kCepstra; ++k) {
            float acc = 0;
            const float* row = dct_.data() + size_t(k) * kMelBands;
            for (int b = 0; b < kMelBands; ++b) acc += row[b] * logMel[b];
            c[k] = acc;
            // One coefficient that is not finite is enough to discard the frame, since the sums
            // above mix all bands into each coefficient.
            finite = finite && std::isfinite(acc);
        }
        if (!finite) {
            // Samples far beyond full scale overflow the spectrum: silence as well.
            std::fill(c, c + kCepstra, 0.0f);
            out.energyDb[f] = -100.0f;
        }
    }
    return out;
}

}  // namespace quorilo::stt::voiceprint
