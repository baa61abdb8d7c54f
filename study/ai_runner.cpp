/*
 * Carries out one AI task for a note, from its transcript to a stored item. run fetches the
 * transcript, lets llm, extractive or flashcards produce the text, then puts it first in the
 * note's result file and reads the file back before returning the item. That library and study
 * store work goes through env.onMain, while the model requests run on the calling thread.
 * sharedEnvironment fills the Environment from the shared stores; a caller can pass another.
 */
#include "study/ai_runner.h"

#include "library/library.h"
#include "library/settings_store.h"
#include "study/ai_service.h"
#include "study/localization_seam.h"
#include "study/main_thread.h"
#include "study/study_store.h"
#include "study/unicode_text.h"

namespace quorilo::study::AIService {

namespace {

constexpr int kMaxDraftCards = 30;
constexpr std::size_t kReportedCards = 8;

std::string flashcards(const Environment& env, const stt::Transcript& t, const std::string& text, bool modelUsable,
                       int64_t noteId, const std::stop_token& stop) {
    std::vector<StudyText::DraftCard> offered;
    const auto drafts = StudyText::draftCards(t.segments, kMaxDraftCards);
    if (modelUsable) {
        try {
            offered = llmCards(*env.model, text, stop);
        } catch (const TaskCancelled&) {
            // Passed on ahead of the general handler, which is meant for a failed model and would
            // go on to add cards after a cancel.
            throw;
        } catch (const std::exception&) {
            offered.clear();  // the heuristic cards still go in
        }
    }
    // Model cards go first and so take the listed places first: with 5 of them, the 8 lines show
    // those and up to 3 drafts.
    offered.insert(offered.end(), drafts.begin(), drafts.end());

    std::size_t added = 0;
    // Counting before and after reports what the store really gained, whatever addCards did with
    // the offered list. Both counts share one hand-off, so no other main-thread work falls between
    // them.
    env.onMain([&] {
        const std::size_t before = env.study->data().cardsOf(noteId).size();
        env.study->addCards(noteId, offered);
        added = env.study->data().cardsOf(noteId).size() - before;
    });
    std::string out = text::p("st_n_cards", static_cast<int64_t>(added)) + "\n\n";
    for (std::size_t i = 0; i < offered.size() && i < kReportedCards; ++i) {
        if (i > 0) out += "\n";
        out += "\u2022 " + offered[i].front + " \u2014 " + offered[i].back;
    }
    return out;
}

}  // namespace

library::AIItem run(const Environment& env, AITask task, int64_t noteId, const std::optional<std::string>& input,
                    std::stop_token stop) {
    std::optional<stt::Transcript> transcript;
    // Capturing locals by reference relies on onMain returning only after the work has run.
    env.onMain([&] { transcript = env.transcript(noteId); });
    if (!transcript || transcript->segments.empty()) throw Failure::needTranscript();
    const std::string text = transcript->text();
    const bool modelUsable = env.model && env.model->isAvailable();

    std::string raw;
    if (task == AITask::flashcards) {
        raw = flashcards(env, *transcript, text, modelUsable, noteId, stop);
    } else if (modelUsable) {
        raw = llm(*env.model, task, text, input, stop);
    } else {
        raw = extractive(task, *transcript, input);
    }
    std::string result = utext::trimSpacesAndNewlines(raw);
    // An answer of only white space counts as no result, and no item is written.
    if (result.empty()) throw Failure::unavailable();

    library::AIItem item = library::AIItem::make(rawValue(task), input, std::move(result), env.clock);
    env.onMain([&] {
        const std::filesystem::path file = env.resultFile(noteId);
        library::AIResults results = library::readAIResults(file).results;
        results.items.insert(results.items.begin(), item);
        env.saveAI(noteId, results);
        // The library swallows write errors; a result is only reported once it is really there.
        const auto stored = library::readAIResults(file);
        // An old file left in place could still be read, but with another item in front, so the id
        // is compared too.
        if (stored.problem || stored.results.items.empty() || stored.results.items.front().id != item.id)
            throw StoreError("The AI result could not be stored in " + file.string());
    });
    return item;
}

std::shared_ptr<LanguageModel> configuredLanguageModel(const library::SettingsStore& settings) {
    const std::string endpoint = settings.string(ChatEndpointModel::kEndpointKey).value_or("");
    // An endpoint of only spaces counts as not set. The caller gets an object either way, not a
    // null pointer.
    if (utext::trimSpaces(endpoint).empty()) return std::make_shared<NoLanguageModel>();
    return std::make_shared<ChatEndpointModel>(utext::trimSpaces(endpoint),
                                               settings.string(ChatEndpointModel::kModelKey).value_or(""));
}

Environment sharedEnvironment() {
    Environment env;
    env.transcript = [](int64_t id) { return library::Library::shared().transcript(id); };
    env.resultFile = [](int64_t id) { return library::Library::shared().paths().aiFile(id); };
    env.saveAI = [](int64_t id, const library::AIResults& r) { library::Library::shared().saveAI(id, r); };
    env.onMain = runOnMainThread;
    runOnMainThread([&] { env.study = &StudyStore::shared(); });
    env.model = configuredLanguageModel(library::SettingsStore::shared());
    return env;
}

// The default stop token has no stop source, so this run cannot be cancelled.
library::AIItem run(AITask task, int64_t noteId, const std::optional<std::string>& input) {
    return run(sharedEnvironment(), task, noteId, input);
}

}  // namespace quorilo::study::AIService
