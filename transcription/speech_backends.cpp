/*
 * Ties the Whisper backend to a model store and settings, and builds the process's one manager
 * over the shared pair on first use.
 */
#include "transcription/speech_backends.h"

#include "library/settings_store.h"
#include "stt/engines/whisper_models.h"

namespace quorilo::transcription {

std::vector<stt::OfflineSpeech::Backend> applicationSpeechBackends(const stt::ModelStore& store,
                                                                   const stt::KeyValueStore& settings) {
    return {stt::WhisperModels::backend(store, settings)};
}

std::vector<stt::OfflineSpeech::Backend> applicationSpeechBackends() {
    return applicationSpeechBackends(stt::ModelStore::shared(), library::SettingsStore::shared());
}

stt::OfflineSpeech& sharedOfflineSpeech() {
    // The static's initialisation runs once even when threads race here; held by pointer, the
    // manager gets no destructor call at exit.
    static stt::OfflineSpeech* instance = new stt::OfflineSpeech(
        applicationSpeechBackends(), speechModelPreferenceKey, library::SettingsStore::sharedPointer());
    return *instance;
}

}  // namespace quorilo::transcription
