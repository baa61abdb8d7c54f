#pragma once
// The application's one speech-model manager and the downloadable engines it offers.
#include <vector>

#include "stt/key_value_store.h"
#include "stt/model_store.h"
#include "stt/offline_speech.h"

namespace quorilo::transcription {

inline constexpr const char* speechModelPreferenceKey = "quorilo.stt.model";

// The downloadable engines of this build: Whisper, its models kept in the store
// and fetched from the hub the settings name.
std::vector<stt::OfflineSpeech::Backend> applicationSpeechBackends(const stt::ModelStore& store,
                                                                   const stt::KeyValueStore& settings);
// The same over ModelStore::shared() and the application's settings.
std::vector<stt::OfflineSpeech::Backend> applicationSpeechBackends();

// The application's model manager, made on first use over the settings store.
stt::OfflineSpeech& sharedOfflineSpeech();

}  // namespace quorilo::transcription
