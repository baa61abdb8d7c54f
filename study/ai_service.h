#pragma once
// The AI tasks over a note's transcript: language-model requests when a model
// is usable, the rule-based fallback otherwise, and the runner that stores each
// result as the newest entry of the note's AI-result file.
//
// Everything here blocks: the runner is called on a worker thread; the reads
// and writes of the library and the study store inside it are carried to the
// main thread (see AIEnvironment).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "stt/transcript.h"
#include "study/ai_task.h"
#include "study/language_model.h"
#include "study/study_text.h"

namespace quorilo::study::AIService {

// Fixed numbers of the requests.
inline constexpr int kChunkSize = 6000;
inline constexpr std::size_t kMaxRewriteChunks = 12;   // polish, translate
inline constexpr std::size_t kMaxKeyPointChunks = 10;  // every other task
inline constexpr std::size_t kFlashcardChars = 6000;

extern const char* const kKeyPointInstructions;
extern const char* const kFlashcardInstructions;

// The instructions of a task (translate: the input is a language code; qa: the question).
std::string prompt(AITask task, const std::optional<std::string>& input);
// The text cut at sentence marks and line feeds into pieces of at most `size`
// characters (a single longer piece stays whole).
std::vector<std::string> chunks(std::string_view text, int size);
// A task's result from the transcript text; throws Failure::unavailable without a
// usable model and passes every model error on. A stop requested on `stop` is
// looked at before every request and ends the one in flight (TaskCancelled).
std::string llm(LanguageModel& model, AITask task, const std::string& text, const std::optional<std::string>& input,
                std::stop_token stop = {});
// Study cards offered by the model for the transcript text.
std::vector<StudyText::DraftCard> llmCards(LanguageModel& model, const std::string& text, std::stop_token stop = {});
// The cards of a model answer, one "question || answer" per line.
std::vector<StudyText::DraftCard> parseCardLines(const std::string& answer);

// Rule-based result of a task (throws Failure::unavailable where it has none).
std::string extractive(AITask task, const stt::Transcript& transcript, const std::optional<std::string>& input);
// "m:ss" or "h:mm:ss"; negative times show as 0:00.
std::string clock(int64_t ms);

}  // namespace quorilo::study::AIService
