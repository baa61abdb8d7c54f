#pragma once
// The AI task runner: one note's transcript in, one stored result out.
//
// run() blocks while the language model answers, so it belongs on a worker
// thread; the transcript is read, and the result file and study store are
// written, on the main thread (Environment::onMain), the reads and writes of
// the result file together after the last request, so two runs on one note
// both keep their items.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "library/ai_results.h"
#include "library/date.h"
#include "stt/transcript.h"
#include "study/ai_task.h"
#include "study/language_model.h"

namespace quorilo::library {
class SettingsStore;
}

namespace quorilo::study {

class StudyStore;

namespace AIService {

// The result could not be stored (the file could not be written, or an
// undecodable file in its place could not be kept aside). Described by
// "unknown_error"; nothing was stored.
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Environment {
    // The note's transcript (the library's cache, else its file, then cached).
    std::function<std::optional<stt::Transcript>(int64_t)> transcript;
    // The note's result file, read before the new item is put first.
    std::function<std::filesystem::path(int64_t)> resultFile;
    // Writes the whole list (keeping an undecodable file aside) and tells the views.
    std::function<void(int64_t, const library::AIResults&)> saveAI;
    StudyStore* study = nullptr;
    std::shared_ptr<LanguageModel> model;
    library::Clock clock = library::systemClock();
    std::function<void(const std::function<void()>&)> onMain = [](const std::function<void()>& f) { f(); };
};

// The shared library, study store and the model configured in the settings,
// with library work carried to the main thread.
Environment sharedEnvironment();

// The model the user configured (settings "ai_endpoint", "ai_model"); a model
// that is never available when none is set.
std::shared_ptr<LanguageModel> configuredLanguageModel(const library::SettingsStore& settings);

// Runs the task and stores its result first in the note's result file. Throws
// Failure, a language-model error, or StoreError; TaskCancelled once a stop is
// requested on `stop` before the last model request has ended.
library::AIItem run(const Environment& env, AITask task, int64_t noteId, const std::optional<std::string>& input,
                    std::stop_token stop = {});
library::AIItem run(AITask task, int64_t noteId, const std::optional<std::string>& input);

}  // namespace AIService
}  // namespace quorilo::study
