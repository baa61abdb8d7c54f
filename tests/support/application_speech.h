#pragma once
// The application's model manager (its Whisper backend) over a scratch model
// store, downloading from a hub on 127.0.0.1, on a machine with the given memory.
// Header only: the support library itself does not link the transcription jobs.
#include <filesystem>
#include <memory>
#include <string>

#include "stt/engines/whisper_model_files.h"
#include "stt/key_value_store.h"
#include "stt/offline_speech.h"
#include "transcription/speech_backends.h"

namespace quorilo::test {

inline std::unique_ptr<stt::OfflineSpeech> applicationSpeech(const std::filesystem::path& modelStore,
                                                             const std::shared_ptr<stt::InMemoryKeyValueStore>& defaults,
                                                             const std::string& hubURL, double memoryGB = 8) {
    defaults->setString(stt::WhisperHub::baseURLKey, hubURL);
    const stt::ModelStore store(modelStore);
    auto env = stt::OfflineSpeech::Environment::system();
    env.store = store;
    env.device.physicalMemoryGB = memoryGB;
    return std::make_unique<stt::OfflineSpeech>(transcription::applicationSpeechBackends(store, *defaults),
                                                transcription::speechModelPreferenceKey, defaults, env);
}

}  // namespace quorilo::test
