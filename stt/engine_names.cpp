#include "stt/engine_names.h"

#include "stt/builtin_engines.h"
#include "stt/engines/whisper_models.h"

namespace quorilo::stt {

std::string engineDisplayName(std::string_view engineId, const std::optional<std::string>& modelId) {
    // A built-in engine has one row whatever locale its transcripts name as their model.
    for (const auto& row : AppleEngines::catalog())
        if (row.engineId == engineId) return row.shownName();
    for (const auto& row : WhisperModels::catalog())
        if (row.engineId == engineId && modelId && row.variant == *modelId) return row.shownName();
    return std::string(engineId) + (modelId ? " \u00B7 " + *modelId : "");
}

}  // namespace quorilo::stt
