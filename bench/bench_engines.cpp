// One line per engine: each engine adds its entry to the table below.
#include "bench_engines.h"

#include <functional>
#include <utility>

#include "stt/engines/apple_analyzer_engine.h"
#include "stt/engines/apple_speech_engine.h"
#include "stt/engines/voiceprint_diarizer.h"
#include "stt/engines/whisper_engine.h"
#include "stt/private_temp.h"
#include "test_engine.h"

namespace quorilo::bench {

namespace {

using EngineFactory = std::function<std::shared_ptr<stt::TranscriptionEngine>()>;

const std::vector<std::pair<std::string, EngineFactory>>& table() {
    static const std::vector<std::pair<std::string, EngineFactory>> entries = {
        {"test.energy", [] { return std::make_shared<EnergyTestEngine>(); }},
        // The built-in engines serve English here (PocketSphinx's installed model);
        // the analyser reports itself unavailable on this system.
        {"apple.speech", [] { return std::make_shared<stt::AppleSpeechEngine>("en"); }},
        {"apple.analyzer", [] { return std::make_shared<stt::AppleAnalyzerEngine>("en"); }},
        // The tiny variant from the shared model store ($XDG_DATA_HOME), downloaded when missing.
        {"whispercml", [] { return std::make_shared<stt::WhisperEngine>("openai_whisper-tiny", stt::ModelStore::shared()); }},
    };
    return entries;
}

}  // namespace

std::shared_ptr<stt::TranscriptionEngine> makeEngine(const std::string& id) {
    for (const auto& [name, make] : table())
        if (name == id) return make();
    return nullptr;
}

std::vector<std::string> engineIds() {
    std::vector<std::string> ids;
    for (const auto& entry : table()) ids.push_back(entry.first);
    return ids;
}

// The on-device diarizer, with its store folder in the private temporary folder
// so that a benchmark leaves nothing in the user's data folder.
std::shared_ptr<stt::SpeakerDiarizer> makeDiarizer() {
    return std::make_shared<stt::VoiceprintDiarizer>(
        stt::ModelStore(stt::privateTemporaryDirectory() / "bench-models"));
}

}  // namespace quorilo::bench
