#pragma once
// Short-time spectral features of 16 kHz mono audio for the diarisation kit:
// per 10 ms frame, the frame's energy and its mel-frequency cepstrum.
#include <cstddef>
#include <span>
#include <stop_token>
#include <vector>

extern "C" {
struct AVTXContext;
}

namespace quorilo::stt::voiceprint {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameShift = 160;   // 10 ms
inline constexpr int kFrameLength = 400;  // 25 ms analysis window
inline constexpr int kFftSize = 512;
inline constexpr int kMelBands = 40;
inline constexpr int kCepstra = 20;  // c0 .. c19
inline constexpr double kFrameSeconds = double(kFrameShift) / kSampleRate;

struct FeatureFrames {
    size_t count = 0;
    std::vector<float> energyDb;  // mean power of each frame in dB full scale (-100 for digital silence)
    std::vector<float> cepstra;   // count rows of kCepstra values

    const float* frame(size_t i) const { return cepstra.data() + i * kCepstra; }
};

// Number of whole frames in a signal of the given length.
size_t frameCount(size_t samples);

class FeatureExtractor {
public:
    // Throws std::runtime_error when the transform cannot be set up.
    FeatureExtractor();
    ~FeatureExtractor();
    FeatureExtractor(const FeatureExtractor&) = delete;
    FeatureExtractor& operator=(const FeatureExtractor&) = delete;

    // Checks the stop token every few seconds of audio and throws STTError::cancelled.
    // Not reentrant: one caller at a time (the transform keeps scratch state).
    FeatureFrames compute(std::span<const float> samples, std::stop_token stop = {});

private:
    AVTXContext* tx_ = nullptr;
    void (*txFn_)(AVTXContext*, void*, void*, ptrdiff_t) = nullptr;
    std::vector<float> window_;                  // Hamming
    std::vector<std::vector<float>> melWeights_;  // per band, weights over FFT bins
    std::vector<int> melFirstBin_;
    std::vector<float> dct_;  // kCepstra x kMelBands
};

}  // namespace quorilo::stt::voiceprint
