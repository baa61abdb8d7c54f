// Placeholder until the FFmpeg reader lands: every call fails cleanly.
#include "stt/audio_loader.h"

#include "stt/stt_error.h"

namespace quorilo::stt::AudioLoader {

std::vector<float> loadSamples(const std::filesystem::path&, double, std::stop_token) {
    throw STTError::audioLoadFailed("reader not available");
}
std::filesystem::path writeWAV(std::span<const float>, const std::filesystem::path&, double) {
    throw STTError::audioLoadFailed("format");
}
std::filesystem::path temporaryWAV(std::span<const float>) { throw STTError::audioLoadFailed("format"); }

}  // namespace quorilo::stt::AudioLoader
