#pragma once
// The options of one transcription run.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorilo::stt {

enum class STTTask { transcribe, translateToEnglish };

std::string_view toString(STTTask task);
std::optional<STTTask> sttTaskFromString(std::string_view value);

struct STTOptions {
    std::optional<std::string> language;  // none: the engine detects it
    std::vector<std::string> vocabulary;
    bool wordTimestamps = true;
    STTTask task = STTTask::transcribe;
    bool addPunctuation = true;
    bool operator==(const STTOptions&) const = default;
};

}  // namespace quorilo::stt
