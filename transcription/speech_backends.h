#pragma once
// The application's one speech-model manager and the downloadable engines it offers.
#include <vector>

#include "stt/offline_speech.h"

namespace quorilo::transcription {

inline constexpr const char* speechModelPreferenceKey = "quorilo.stt.model";

// The downloadable engines of this build (the Whisper backend once it is built in).
std::vector<stt::OfflineSpeech::Backend> applicationSpeechBackends();

// The application's model manager, made on first use over the settings store.
stt::OfflineSpeech& sharedOfflineSpeech();

}  // namespace quorilo::transcription
