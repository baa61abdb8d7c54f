#include "stt/engines/voiceprint_kit.h"

#include <utility>

namespace quorilo::stt::voiceprint {

VoiceprintKit::VoiceprintKit(KitParameters parameters)
    : parameters_(std::move(parameters)),
      projection_(VoiceProjection::load(parameters_.projection.empty() ? VoiceProjection::defaultPath()
                                                                        : parameters_.projection)) {}

std::vector<SpeakerTurn> VoiceprintKit::diarize(std::span<const float> samples, std::optional<size_t> speakers,
                                                std::stop_token stop) {
    const auto frames = features_.compute(samples, stop);
    const auto vad = detectSpeech(frames.energyDb, parameters_.vad);
    if (vad.regions.empty()) return {};
    // Who is who is decided on long windows, where a voice's own variation from
    // word to word has largely averaged out (clusters of short windows split one
    // voice by what it says); short windows then carry those labels so that the
    // turns can change where a short reply begins and ends.
    const auto coarse = embeddingWindows(vad.regions, parameters_.counting);
    // They are compared in the learned projection, where one voice's own
    // variation weighs little and what tells voices apart weighs much.
    auto embeddings = embedWindows(frames, vad.loud, coarse, stop);
    projection_.apply(embeddings);
    const auto coarseLabels = clusterWindows(embeddings, speakers, parameters_.clustering, stop);
    const auto windows = embeddingWindows(vad.regions, parameters_.embedding);
    const auto labels = carryLabels(coarse, coarseLabels, windows);
    return buildTurns(frames, vad, windows, labels, parameters_.turns);
}

}  // namespace quorilo::stt::voiceprint
