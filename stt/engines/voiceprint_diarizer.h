#pragma once
// The toolkit's on-device speaker diarizer: a thin, serialised adapter over the
// diarisation kit. The kit's parameters ship with the program, so nothing is
// downloaded; preparing makes the kit's folder in the model store and builds
// the kit.
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "stt/engines/voiceprint_kit.h"
#include "stt/model_store.h"
#include "stt/speaker_diarizer.h"

namespace quorilo::stt {

class VoiceprintDiarizer final : public SpeakerDiarizer {
public:
    static constexpr const char* kId = "voiceprint.pyannote";
    // The diarizer's folder in the model store.
    static constexpr const char* kFolderName = "voiceprint";
    // The kit's repository id; its files live under models/<repo> in the folder.
    static const std::string repo;

    explicit VoiceprintDiarizer(ModelStore store, voiceprint::KitParameters parameters = {});
    ~VoiceprintDiarizer() override;

    std::string id() const override { return kId; }

    // Reports `loading` once, when given a callback and the kit is not loaded
    // yet; returns at once when it is. A store folder that cannot be made is
    // the file system's error, unchanged; a kit that cannot be made is
    // STTError::underlying("Voiceprint load failed: ...").
    void prepare(const ProgressCallback& progress = {}, std::stop_token stop = {}) override;

    // Prepares when needed, then finds the turns: time-ordered, disjoint, empty
    // for audio without speech. A numberOfSpeakers of one or more is honoured
    // (as far as there is speech for that many); zero or less lets the kit decide.
    // Cancellation is checked as the kit goes and ends with STTError::cancelled.
    std::vector<SpeakerTurn> diarize(std::span<const float> samples, const SpeakerDiarizationOptions& options,
                                     std::stop_token stop = {}) override;

    // Releases the kit; a later call prepares again.
    void unload();
    bool isLoaded() const;

    // Whether the kit's repository folder exists in the store (false when the
    // store's folder cannot be had).
    static bool isInstalled(const ModelStore& store);

private:
    void prepareLocked(const ProgressCallback& progress);

    mutable std::mutex mutex_;  // one operation at a time
    ModelStore store_;
    voiceprint::KitParameters parameters_;
    std::unique_ptr<voiceprint::VoiceprintKit> kit_;
};

}  // namespace quorilo::stt
