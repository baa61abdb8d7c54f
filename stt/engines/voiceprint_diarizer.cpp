/*
 * Guards one lazily built kit with a single mutex: prepare and diarize both go through
 * prepareLocked, which builds the kit at first use, and it then stays in memory until unload. The
 * lock is held for the whole of a diarize call, so unload cannot take the kit away during a run,
 * and isLoaded waits for the run to end.
 */
#include "stt/engines/voiceprint_diarizer.h"

#include <exception>
#include <filesystem>

#include "stt/stt_error.h"

namespace quorilo::stt {

namespace fs = std::filesystem;

const std::string VoiceprintDiarizer::repo = "quorilo/voiceprint-kit-1";

VoiceprintDiarizer::VoiceprintDiarizer(ModelStore store, voiceprint::KitParameters parameters)
    : store_(std::move(store)), parameters_(std::move(parameters)) {}

VoiceprintDiarizer::~VoiceprintDiarizer() = default;

void VoiceprintDiarizer::prepare(const ProgressCallback& progress, std::stop_token) {
    std::lock_guard lock(mutex_);
    prepareLocked(progress);
}

// The caller must already hold mutex_; it is not recursive, so locking it again here would be an
// error.
void VoiceprintDiarizer::prepareLocked(const ProgressCallback& progress) {
    if (kit_) return;
    if (progress) {
        const STTProgress loading{STTProgress::Phase::loading};
        progress(loading);
    }
    // This call stands outside the try, so whatever it throws reaches the caller unwrapped.
    const fs::path folder = store_.directory(kFolderName);
    try {
        // The kit's files are built in; its repository folder records that it is in place.
        fs::create_directories(folder / "models" / repo);
        kit_ = std::make_unique<voiceprint::VoiceprintKit>(parameters_);
    } catch (const std::exception& e) {
        throw STTError::underlying(std::string("Voiceprint load failed: ") + e.what());
    }
}

std::vector<SpeakerTurn> VoiceprintDiarizer::diarize(std::span<const float> samples,
                                                     const SpeakerDiarizationOptions& options, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    // An empty callback tests false, so a load that starts here reports no progress.
    prepareLocked({});
    if (!kit_) throw STTError::modelNotReady();
    std::optional<size_t> speakers;
    // The test for at least 1 comes before the cast, because a negative number would turn into a
    // huge size_t.
    if (options.numberOfSpeakers && *options.numberOfSpeakers >= 1) speakers = size_t(*options.numberOfSpeakers);
    return kit_->diarize(samples, speakers, stop);
}

void VoiceprintDiarizer::unload() {
    std::lock_guard lock(mutex_);
    kit_.reset();
}

bool VoiceprintDiarizer::isLoaded() const {
    std::lock_guard lock(mutex_);
    return kit_ != nullptr;
}

bool VoiceprintDiarizer::isInstalled(const ModelStore& store) {
    try {
        // With an error code, exists answers false on a file system error instead of throwing; the
        // catch covers what the store's directory call may throw.
        std::error_code ec;
        return fs::exists(store.directory(kFolderName) / "models" / repo, ec);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace quorilo::stt
