#include "stt/engines/voiceprint_kit.h"

#include <utility>

#include "stt/engines/voiceprint_pitch.h"

namespace quorilo::stt::voiceprint {

KitParameters KitParameters::learned(std::filesystem::path projection) {
    KitParameters p;
    p.projection = std::move(projection);
    // In the projection one voice's window-to-window spread is 1 in every direction.
    p.clustering.stopDistance = 1.1;
    p.clustering.minSeparation = 4.5;
    p.clustering.minSeparationOnce = 5.0;
    p.clustering.fewWindows = 0;
    p.clustering.frameComparison.reset();
    return p;
}

VoiceprintKit::VoiceprintKit(KitParameters parameters) : parameters_(std::move(parameters)) {
    if (!parameters_.projection.empty()) projection_ = VoiceProjection::load(parameters_.projection);
}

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
    // In the learned projection, one voice's own variation weighs little and
    // what tells voices apart weighs much.
    auto embeddings = embedWindows(frames, vad.loud, coarse, stop);
    if (projection_) projection_->apply(embeddings);
    if (!speakers && parameters_.clustering.frameComparison) {
        embeddings.moments = windowMoments(frames, vad.loud, coarse);
        if (parameters_.clustering.samePitch) embeddings.pitch = windowPitch(samples, vad.loud, coarse, stop);
    }
    const auto coarseLabels = clusterWindows(embeddings, speakers, parameters_.clustering, stop);
    const auto windows = embeddingWindows(vad.regions, parameters_.embedding);
    const auto labels = carryLabels(coarse, coarseLabels, windows);
    return buildTurns(frames, vad, windows, labels, parameters_.turns);
}

}  // namespace quorilo::stt::voiceprint
