#pragma once
// The two engines that come with the system: their catalog rows and the makers
// of their engine objects.
//
// The engine classes plug in through BuiltinEngineMakers::system() in
// builtin_engines.cpp: each engine's source adds one line there that sets its
// maker, e.g.
//     makers.speech = [](const std::string& language) {
//         return std::make_shared<AppleSpeechEngine>(language); };
// A maker that is not set makes no engine, and the engine choice then gives no
// result for that row; tests pass makers of their own.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stt/model_descriptor.h"
#include "stt/speech_platform.h"
#include "stt/transcription_engine.h"

namespace quorilo::stt {

// Makes a new, unprepared built-in engine for a language code; null when it cannot.
using BuiltinEngineMaker = std::function<std::shared_ptr<TranscriptionEngine>(const std::string& language)>;

struct BuiltinEngineMakers {
    BuiltinEngineMaker speech;    // the on-device recogniser engine, "apple.speech"
    BuiltinEngineMaker analyzer;  // the speech analyser engine, "apple.analyzer"

    // The program's own engines.
    static BuiltinEngineMakers system();
};

namespace AppleEngines {

inline constexpr std::string_view analyzerEngineId = "apple.analyzer";
inline constexpr std::string_view speechEngineId = "apple.speech";
inline constexpr std::string_view analyzerModelId = "apple.analyzer/system";
inline constexpr std::string_view speechModelId = "apple.speech/system";

// What the user reads of the on-device recogniser, which here is PocketSphinx
// with the system's US English model. The engine ids above are stored in notes
// and stay as they are.
inline constexpr std::string_view speechDisplayName = "PocketSphinx · English (US)";
inline constexpr std::string_view speechEngineName = "PocketSphinx (on-device)";

// The analyser's row, then the recogniser's; built once, never changed.
const std::vector<ModelDescriptor>& catalog();

// The analyser engine where the system offers it, else the recogniser engine;
// unprepared. Null only when the chosen maker is missing.
std::shared_ptr<TranscriptionEngine> best(const std::string& language, const SpeechPlatform& platform,
                                          const BuiltinEngineMakers& makers);
std::shared_ptr<TranscriptionEngine> best(const std::string& language);

}  // namespace AppleEngines

}  // namespace quorilo::stt
