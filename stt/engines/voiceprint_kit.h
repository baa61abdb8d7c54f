#pragma once
// The on-device diarisation kit: voice activity, window embeddings, clustering
// and turns, wired together. Its parameters are built in, so a kit is ready as
// soon as it is made.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "stt/engines/voiceprint_clustering.h"
#include "stt/engines/voiceprint_embedding.h"
#include "stt/engines/voiceprint_features.h"
#include "stt/engines/voiceprint_projection.h"
#include "stt/engines/voiceprint_turns.h"
#include "stt/engines/voiceprint_vad.h"
#include "stt/speaker_diarizer.h"

namespace quorilo::stt::voiceprint {

struct KitParameters {
    VadParameters vad;
    // Long windows, clustered: how many voices there are and which is which.
    EmbeddingParameters counting{.windowFrames = 300, .hopFrames = 150, .maxWindows = 2000};
    // Short windows that carry those labels, so a turn can change where a short reply begins and ends.
    EmbeddingParameters embedding;
    ClusteringParameters clustering;
    TurnParameters turns;
    // The learned voice projection the long windows are compared in, with
    // clustering parameters set for it (see learned()); empty: none, the long
    // windows are compared as they are.
    std::filesystem::path projection;

    // The long windows compared in the learned projection at `projection`,
    // with the clustering set for it on the bench's tuning voices
    // (bench/voices.tsv, bench/voiceprint.sh). On the validation voices it
    // splits fewer single voices than the built-in measure but still does
    // not count them right often enough to be the default.
    static KitParameters learned(std::filesystem::path projection = VoiceProjection::defaultPath());
};

class VoiceprintKit {
public:
    // Throws std::runtime_error when the spectral transform cannot be set up or
    // the voice projection cannot be read.
    explicit VoiceprintKit(KitParameters parameters = {});

    // Turns of 16 kHz mono samples, time-ordered and disjoint; none for audio
    // without speech. With a speaker count the turns carry exactly that many
    // speakers when the speech allows it (one long window or more per speaker).
    // Throws STTError::cancelled when the stop token fires.
    std::vector<SpeakerTurn> diarize(std::span<const float> samples, std::optional<size_t> speakers,
                                     std::stop_token stop = {});

    const KitParameters& parameters() const { return parameters_; }

private:
    KitParameters parameters_;
    FeatureExtractor features_;
    std::optional<VoiceProjection> projection_;
};

}  // namespace quorilo::stt::voiceprint
