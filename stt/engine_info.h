#pragma once
// What an engine is and can do.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorilo::stt {

struct EngineInfo {
    std::string engineId;
    std::optional<std::string> modelId;
    std::string displayName;
    std::optional<std::vector<std::string>> languages;  // lower-case base codes; none = any
    bool supportsWordTimestamps = false;
    bool supportsVocabulary = false;
    bool supportsTranslation = false;
    bool supportsLanguageDetection = false;
    bool isOnDevice = true;

    // engineId, or engineId "/" modelId.
    std::string key() const;
    bool supports(const std::optional<std::string>& language) const;
    bool operator==(const EngineInfo&) const = default;
};

nlohmann::json toJson(const EngineInfo&);
EngineInfo engineInfoFromJson(const nlohmann::json&);

}  // namespace quorilo::stt
