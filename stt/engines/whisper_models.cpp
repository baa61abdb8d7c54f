/*
 * Offers the Whisper variants as catalog rows and carries out checks, installs and removals for
 * them. isInstalled, install and makeEngine hand the same stored store and hub to WhisperEngine,
 * so they agree on which copy of a model is meant; uninstall works out the folder itself and
 * removes it through the store. backend ties the rows to a new installer and reads the hub from
 * the settings at that moment, so a later settings change does not reach an installer already
 * made.
 */
#include "stt/engines/whisper_models.h"

#include "stt/stt_error.h"

namespace quorilo::stt {

WhisperModels::WhisperModels(ModelStore store, WhisperHub hub, WhisperEngine::Options engineOptions)
    : store_(std::move(store)), hub_(std::move(hub)), engineOptions_(engineOptions) {}

const std::vector<ModelDescriptor>& WhisperModels::catalog() {
    using Tier = ModelDescriptor::Tier;
    using Memory = DeviceProfile::MemoryClass;
    const std::string id(WhisperEngine::engineId);
    // Built on the first call and shared by reference afterwards. The second column must match a
    // variant in whisperModelFiles() exactly, or download throws because it knows no file for it.
    static const std::vector<ModelDescriptor> rows = {
        {id, "openai_whisper-tiny", "Whisper Tiny", 76, std::nullopt, Tier::tiny, Tier::best, Memory::low,
         "Draft quality; Vietnamese weak. Good for quick previews."},
        {id, "openai_whisper-base", "Whisper Base", 146, std::nullopt, Tier::fast, Tier::accurate,
         Memory::low, ""},
        {id, "openai_whisper-small_216MB", "Whisper Small (216 MB)", 216, std::nullopt, Tier::balanced,
         Tier::balanced, Memory::low, "Quantised small. Best default with 4 GB of memory."},
        {id, "openai_whisper-large-v3-v20240930_turbo_632MB", "Whisper Large v3 Turbo (632 MB)", 632,
         std::nullopt, Tier::accurate, Tier::balanced, Memory::medium,
         "Best speed/quality for Vietnamese. No translate. Needs 4 GB of memory."},
        // Served by the 8-bit turbo file (whisper_model_files.cpp): a turbo model,
        // named apart from the full Large v3 below.
        {id, "openai_whisper-large-v3-v20240930_626MB", "Whisper Large v3 Turbo 8-bit (626 MB)", 626,
         std::nullopt, Tier::best, Tier::fast, Memory::high,
         "Highest accuracy; slower. No translate. Needs 6 GB of memory."},
        {id, "openai_whisper-large-v3_947MB", "Whisper Large v3 (947 MB)", 947, std::nullopt, Tier::best,
         Tier::tiny, Memory::veryHigh, "Needs 8 GB of memory."},
    };
    return rows;
}

OfflineSpeech::Backend WhisperModels::backend(ModelStore store, const KeyValueStore& settings,
                                              WhisperEngine::Options engineOptions) {
    return {std::string(WhisperEngine::engineId), catalog(),
            std::make_shared<WhisperModels>(std::move(store), WhisperHub::fromSettings(settings), engineOptions)};
}

bool WhisperModels::isInstalled(const ModelDescriptor& model) const {
    return WhisperEngine::isInstalled(model.variant, store_, hub_);
}

void WhisperModels::install(const ModelDescriptor& model, const ProgressCallback& progress, std::stop_token stop) {
    // A throwaway engine. If prepare throws, unload is skipped and the engine is destroyed as the
    // exception leaves.
    WhisperEngine engine(model, store_, hub_, engineOptions_);
    engine.prepare(progress, std::move(stop));
    engine.unload();
}

void WhisperModels::uninstall(const ModelDescriptor& model) {
    const auto engineFolder = store_.directory(std::string(WhisperEngine::engineId));
    // A name that could not be a folder of ours was never installed.
    if (!WhisperModelFiles::isSafeName(model.variant)) return;
    // The path includes the repository, so a copy of the variant fetched from another repository
    // is left alone.
    store_.remove(WhisperModelFiles::variantFolder(engineFolder, hub_, model.variant));
}

std::shared_ptr<TranscriptionEngine> WhisperModels::makeEngine(const ModelDescriptor& model) const {
    // Each call builds a new engine object, so two callers do not share one.
    return std::make_shared<WhisperEngine>(model, store_, hub_, engineOptions_);
}

}  // namespace quorilo::stt
