/*
 * Translates each task to its stored value and its localisation key, and a stored value back to
 * the task; Failure describes itself by such a key as well.
 */
#include "study/ai_task.h"

#include "study/localization_seam.h"

namespace quorilo::study {

std::string rawValue(AITask task) {
    switch (task) {
        case AITask::summary: return "summary";
        case AITask::action_items: return "action_items";
        case AITask::study_guide: return "study_guide";
        case AITask::flashcards: return "flashcards";
        case AITask::polish: return "polish";
        case AITask::translate: return "translate";
        case AITask::qa: return "qa";
    }
    return "summary";
}

// Searching through rawValue keeps both directions in step, but a new task is found only once it
// is also in kAllAITasks.
std::optional<AITask> aiTaskFromRaw(std::string_view raw) {
    for (AITask t : kAllAITasks) {
        if (rawValue(t) == raw) return t;
    }
    return std::nullopt;
}

std::string labelKey(AITask task) {
    switch (task) {
        case AITask::study_guide: return "st_ai_study_guide";
        case AITask::flashcards: return "st_ai_flashcards";
        case AITask::qa: return "ai_ask";
        // Gives "ai_polish" for polish, for instance; changing a stored value would change its
        // label key too.
        default: return "ai_" + rawValue(task);
    }
}

std::string label(AITask task) { return text::raw(labelKey(task)); }

namespace AIService {

// what() holds the key itself; the readable text comes from errorDescription().
Failure::Failure(Kind kind)
    : std::runtime_error(kind == Kind::needTranscript ? "ai_need_transcript" : "ai_unavailable"), kind_(kind) {}

std::string Failure::key() const { return kind_ == Kind::needTranscript ? "ai_need_transcript" : "ai_unavailable"; }

std::string Failure::errorDescription() const { return text::raw(key()); }

}  // namespace AIService
}  // namespace quorilo::study
