#pragma once
// The seven AI tasks and the runner's error.
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorilo::study {

enum class AITask { summary, action_items, study_guide, flashcards, polish, translate, qa };

// In the order the task list gives them.
inline constexpr std::array<AITask, 7> kAllAITasks = {AITask::summary,  AITask::action_items, AITask::study_guide,
                                                       AITask::flashcards, AITask::polish,   AITask::translate,
                                                       AITask::qa};

// The stored value ("action_items").
std::string rawValue(AITask task);
// Exact, case-sensitive; any other text is no task.
std::optional<AITask> aiTaskFromRaw(std::string_view raw);
// The localisation key of the task's display label, and the label itself.
std::string labelKey(AITask task);
std::string label(AITask task);

namespace AIService {

// The runner's error; it describes itself by a localisation key.
class Failure : public std::runtime_error {
public:
    enum class Kind { needTranscript, unavailable };
    explicit Failure(Kind kind);
    Kind kind() const { return kind_; }
    // "ai_need_transcript" or "ai_unavailable".
    std::string key() const;
    // The key's text in the interface language.
    std::string errorDescription() const;
    bool operator==(const Failure& o) const { return kind_ == o.kind_; }

    static Failure needTranscript() { return Failure(Kind::needTranscript); }
    static Failure unavailable() { return Failure(Kind::unavailable); }

private:
    Kind kind_;
};

}  // namespace AIService
}  // namespace quorilo::study
