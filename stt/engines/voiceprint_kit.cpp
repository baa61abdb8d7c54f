#include "stt/engines/voiceprint_kit.h"

#include <cmath>

namespace quorilo::stt::voiceprint {

VoiceprintKit::VoiceprintKit(KitParameters parameters) : parameters_(std::move(parameters)) {}

std::vector<SpeakerTurn> VoiceprintKit::diarize(std::span<const float> samples, std::optional<size_t> speakers,
                                                std::stop_token stop) {
    const auto frames = features_.compute(samples, stop);
    const auto vad = detectSpeech(frames.energyDb, parameters_.vad);
    if (vad.regions.empty()) return {};
    const auto windows = embeddingWindows(vad.regions, parameters_.embedding);
    const auto embeddings = embedWindows(frames, vad.loud, windows, stop);
    const auto labels = clusterWindows(embeddings, speakers, parameters_.clustering, stop);
    return buildTurns(frames, vad, windows, labels, parameters_.turns);
}

}  // namespace quorilo::stt::voiceprint
