#pragma once
// Stored results of the AI tasks, one file per note: ai/<id>.json holds
// {"items": [...]}, newest first. Item dates are seconds since 2001-01-01 as a
// JSON number. A file that cannot be decoded counts as a list without items for
// every reader; Library::saveAI keeps such a file aside before writing.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/date.h"

namespace quorilo::library {

struct AIItem {
    std::string id;  // upper-case UUID
    std::string task;  // summary, action_items, study_guide, flashcards, polish, translate, qa
    std::optional<std::string> input;
    std::string text;
    Date createdAt{};

    // A new item: a fresh UUID and the clock's now.
    static AIItem make(std::string task, std::optional<std::string> input, std::string text,
                       const Clock& clock = systemClock());
    bool operator==(const AIItem&) const = default;
};

struct AIResults {
    std::vector<AIItem> items;
    bool operator==(const AIResults&) const = default;
};

std::string encodeAIResults(const AIResults& r);
// Throws stt::json::DecodeError when the text is not a valid results file.
AIResults decodeAIResults(std::string_view text);

struct AIResultsRead {
    AIResults results;                   // empty when missing or undecodable
    std::optional<std::string> problem;  // why an existing file was not read
};
AIResultsRead readAIResults(const std::filesystem::path& file);

}  // namespace quorilo::library

template <>
struct std::hash<quorilo::library::AIItem> {
    size_t operator()(const quorilo::library::AIItem& i) const noexcept;
};
