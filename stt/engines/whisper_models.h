#pragma once
// The installer of the Whisper backend and the home of its six catalog rows. Every
// operation goes through WhisperEngine, so the layout on disk, the download and the
// first load are the engine's. It keeps no state beyond its settings; whether a
// model is installed is always read from disk.
#include <memory>
#include <vector>

#include "stt/engines/whisper_engine.h"
#include "stt/model_installing.h"
#include "stt/offline_speech.h"

namespace quorilo::stt {

class WhisperModels final : public ModelInstalling {
public:
    explicit WhisperModels(ModelStore store, WhisperHub hub = {}, WhisperEngine::Options engineOptions = {});

    // The six Whisper rows, in their fixed order.
    static const std::vector<ModelDescriptor>& catalog();

    // The Whisper backend for the model manager: engine id "whispercml", the six
    // rows and this installer, with the model hub the settings name.
    static OfflineSpeech::Backend backend(ModelStore store, const KeyValueStore& settings,
                                          WhisperEngine::Options engineOptions = {});

    const ModelStore& store() const { return store_; }
    const WhisperHub& hub() const { return hub_; }

    bool isInstalled(const ModelDescriptor& model) const override;
    // Downloads the model when missing, loads it once and unloads it again.
    void install(const ModelDescriptor& model, const ProgressCallback& progress = {},
                 std::stop_token stop = {}) override;
    // Removes the variant's folder; other variants and files stay.
    void uninstall(const ModelDescriptor& model) override;
    std::shared_ptr<TranscriptionEngine> makeEngine(const ModelDescriptor& model) const override;

private:
    ModelStore store_;
    WhisperHub hub_;
    WhisperEngine::Options engineOptions_;
};

}  // namespace quorilo::stt
