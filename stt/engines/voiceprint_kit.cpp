#include "stt/engines/voiceprint_kit.h"

#include <algorithm>
#include <cmath>

namespace quorilo::stt::voiceprint {

VoiceprintKit::VoiceprintKit(KitParameters parameters) : parameters_(std::move(parameters)) {}

std::vector<SpeakerTurn> VoiceprintKit::diarize(std::span<const float> samples, std::optional<size_t> speakers,
                                                std::stop_token stop) {
    const auto frames = features_.compute(samples, stop);
    const auto vad = detectSpeech(frames.energyDb, parameters_.vad);
    if (vad.regions.empty()) return {};
    if (!speakers) speakers = countSpeakers(frames, vad, stop);
    const auto windows = embeddingWindows(vad.regions, parameters_.embedding);
    const auto embeddings = embedWindows(frames, vad.loud, windows, stop);
    const auto labels = clusterWindows(embeddings, speakers, parameters_.clustering, stop);
    return buildTurns(frames, vad, windows, labels, parameters_.turns);
}

// Counting on long windows and placing turns on short ones: a short window
// catches a quick reply, but its statistics still follow the words spoken, so
// clusters of short windows can split one voice by what it says.
size_t VoiceprintKit::countSpeakers(const FeatureFrames& frames, const VadResult& vad, std::stop_token stop) const {
    const auto windows = embeddingWindows(vad.regions, parameters_.counting);
    const auto embeddings = embedWindows(frames, vad.loud, windows, stop);
    const auto labels = clusterWindows(embeddings, std::nullopt, parameters_.clustering, stop);
    return labels.empty() ? 1 : size_t(*std::max_element(labels.begin(), labels.end())) + 1;
}

}  // namespace quorilo::stt::voiceprint
