/*
 * Answers whether an engine can take a language and moves its description to and from JSON. The
 * model and the language list are optional throughout: a missing one is left out when written and
 * stays unset when read, so a round trip keeps "not stated" apart from an empty value.
 */
#include "stt/engine_info.h"

#include <algorithm>

#include "stt/json_util.h"
#include "stt/stt_language.h"

namespace quorilo::stt {

using json::Json;

std::string EngineInfo::key() const { return modelId ? engineId + "/" + *modelId : engineId; }

bool EngineInfo::supports(const std::optional<std::string>& language) const {
    // With no language asked for, or no list stated, nothing speaks against the engine. An empty
    // list is different: it refuses every named language.
    if (!language || !languages) return true;
    // Only the asked language is reduced to its base code; the list is compared as stored, so its
    // entries must already be in that form.
    return std::ranges::find(*languages, STTLanguage::base(*language)) != languages->end();
}

Json toJson(const EngineInfo& e) {
    Json j = {{"engineId", e.engineId},
              {"displayName", e.displayName},
              {"supportsWordTimestamps", e.supportsWordTimestamps},
              {"supportsVocabulary", e.supportsVocabulary},
              {"supportsTranslation", e.supportsTranslation},
              {"supportsLanguageDetection", e.supportsLanguageDetection},
              {"isOnDevice", e.isOnDevice}};
    // Optional keys are added only when set, so no null is written for them.
    if (e.modelId) j["modelId"] = *e.modelId;
    if (e.languages) j["languages"] = *e.languages;
    return j;
}

EngineInfo engineInfoFromJson(const Json& j) {
    json::requireObject(j, "engineInfo");
    EngineInfo e;
    e.engineId = json::requireString(j, "engineId");
    e.modelId = json::optionalString(j, "modelId");
    e.displayName = json::requireString(j, "displayName");
    if (json::hasValue(j, "languages")) {
        const Json& list = j.at("languages");
        if (!list.is_array()) throw json::DecodeError("\"languages\": expected an array");
        // Filled apart and moved in when complete; an empty array still sets languages, to a list
        // that matches nothing.
        std::vector<std::string> langs;
        for (const auto& l : list) langs.push_back(json::toString(l, "languages"));
        e.languages = std::move(langs);
    }
    e.supportsWordTimestamps = json::requireBool(j, "supportsWordTimestamps");
    e.supportsVocabulary = json::requireBool(j, "supportsVocabulary");
    e.supportsTranslation = json::requireBool(j, "supportsTranslation");
    e.supportsLanguageDetection = json::requireBool(j, "supportsLanguageDetection");
    e.isOnDevice = json::requireBool(j, "isOnDevice");
    return e;
}

}  // namespace quorilo::stt
