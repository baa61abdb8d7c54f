#include "transcription/speech_backends.h"

#include "library/settings_store.h"

namespace quorilo::transcription {

std::vector<stt::OfflineSpeech::Backend> applicationSpeechBackends() { return {}; }

stt::OfflineSpeech& sharedOfflineSpeech() {
    static stt::OfflineSpeech* instance = new stt::OfflineSpeech(
        applicationSpeechBackends(), speechModelPreferenceKey, library::SettingsStore::sharedPointer());
    return *instance;
}

}  // namespace quorilo::transcription
