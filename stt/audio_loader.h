#pragma once
// The toolkit's one door from media files to 16 kHz mono float samples and back.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <utility>
#include <vector>

namespace quorilo::stt::AudioLoader {

inline constexpr double sampleRate = 16000;

// Reads the audio tracks a player plays of an audio or video file (see
// track_choice.h), mixed to one channel at the given rate. Throws STTError::audioLoadFailed / emptyAudio, or CancellationError.
std::vector<float> loadSamples(const std::filesystem::path& file, double rate = sampleRate,
                               std::stop_token stop = {});

// Some stretches of a file's sound, as loadSamples() gives it, read in one pass
// that keeps only them: stretch i holds the samples [from, to) of ranges[i]
// that the file has (fewer, or none, past its end). `total` counts every
// sample the file gave. Throws as loadSamples() does.
struct Stretches {
    std::vector<std::vector<float>> parts;
    int64_t total = 0;
};
Stretches loadStretches(const std::filesystem::path& file, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                        double rate = sampleRate, std::stop_token stop = {});

inline double duration(std::span<const float> samples, double rate = sampleRate) {
    return static_cast<double>(samples.size()) / rate;
}

// Writes a 32-bit float mono WAVE file.
std::filesystem::path writeWAV(std::span<const float> samples, const std::filesystem::path& file,
                               double rate = sampleRate);

// A new "bstt-<uuid>.wav" file at 16 kHz in the private temporary folder (0600).
std::filesystem::path temporaryWAV(std::span<const float> samples);

}  // namespace quorilo::stt::AudioLoader
