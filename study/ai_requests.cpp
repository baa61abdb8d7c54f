// What the AI tasks say to the language model: instructions, chunking and the
// order of requests.
#include <algorithm>

#include "study/ai_service.h"
#include "study/localization_seam.h"
#include "study/unicode_text.h"

namespace quorilo::study::AIService {

// Turns a transcript into language-model requests and their answers into text or study cards. llm
// picks the instructions with prompt and cuts the text with chunks, then either rewrites chunk by
// chunk or condenses the chunks to key points and asks once more over those. llmCards goes its own
// way: one request over the start of the transcript, whose answer parseCardLines reads. Both check
// the model first and send everything through request.
const char* const kKeyPointInstructions = "Extract the key points of this part of a transcript as short bullets, in its language.";
const char* const kFlashcardInstructions =
    "Create up to 12 study flashcards from the transcript. One per line, format: question || answer. Same language "
    "as the transcript. No numbering.";

namespace {

const std::string kPrefix = "Transcript:\n";

// One request, unless the task was cancelled before it.
std::string request(LanguageModel& model, const std::string& instructions, const std::string& prompt,
                    const std::stop_token& stop) {
    // Without this check the loops in llm would begin the next request after a stop that came
    // between two.
    if (stop.stop_requested()) throw TaskCancelled();
    return model.respond(instructions, prompt, stop);
}

std::string ask(LanguageModel& model, const std::string& text, const std::string& instructions,
                const std::stop_token& stop) {
    return request(model, instructions, kPrefix + text, stop);
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

void requireModel(const LanguageModel& model) {
    if (!model.isAvailable()) throw Failure::unavailable();
}

}  // namespace

// Flashcards get an empty text here because llmCards sends kFlashcardInstructions instead; the
// last return covers a value outside the enum.
std::string prompt(AITask task, const std::optional<std::string>& input) {
    switch (task) {
        case AITask::summary:
            return "Summarize this lecture/meeting transcript in 5-8 concise bullet points. Write in the transcript's "
                   "language.";
        case AITask::action_items:
            return "List the action items, tasks, homework and deadlines mentioned in this transcript as a checklist "
                   "(\u2610 item). Write in the transcript's language. If there are none, say so briefly.";
        case AITask::study_guide:
            return "Write a study guide for this lecture transcript: main topics as numbered headings, key points as "
                   "bullets, important terms with short definitions, and 3 review questions. Write in the transcript's "
                   "language.";
        case AITask::polish:
            return "Rewrite this transcript as clean, readable paragraphs: fix punctuation and capitalization, remove "
                   "filler words and false starts, keep the meaning and the language. Do not summarize.";
        case AITask::translate:
            return "Translate this transcript into " + text::languageDisplayName(input ? *input : text::languageCode()) +
                   ". Output only the translation.";
        case AITask::qa:
            return "Answer the question using only the transcript. If the transcript does not contain the answer, say "
                   "so. Answer in the language of the question.\nQuestion: " +
                   input.value_or("");
        case AITask::flashcards:
            return "";
    }
    return "";
}

// Pieces are gathered until the next one would pass the size. With size 10, "Hello. World" gives
// "Hello. " (counted as 7) and, as 7 + 6 is over 10, " World. " as a second chunk. Each piece kept
// ends in a full stop and a space, whichever mark closed it.
std::vector<std::string> chunks(std::string_view text, int size) {
    std::vector<std::string> out;
    std::string current;
    std::size_t currentLength = 0;  // in characters
    const auto limit = static_cast<std::size_t>(std::max(size, 0));
    std::size_t start = 0;
    auto take = [&](std::string_view piece) {
        if (piece.empty()) return;
        const std::size_t n = utext::graphemes(piece);
        if (currentLength + n > limit) {
            // The check keeps a first piece longer than the limit from pushing an empty chunk
            // before it. clear() is needed because a moved-from string has no specified content.
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
            currentLength = 0;
        }
        current += piece;
        current += ". ";
        currentLength += n + 2;
    };
    // Going byte by byte is enough for UTF-8, since these ASCII marks never occur inside a
    // multi-byte character.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' || c == '!' || c == '?' || c == '\n') {
            take(text.substr(start, i - start));
            start = i + 1;
        }
    }
    take(text.substr(start));
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::string llm(LanguageModel& model, AITask task, const std::string& text, const std::optional<std::string>& input,
                std::stop_token stop) {
    requireModel(model);
    const std::string instructions = prompt(task, input);
    const std::vector<std::string> parts = chunks(text, kChunkSize);
    // Each answer here is a stretch of the final text, so the answers are joined in transcript
    // order; chunks after the twelfth are not sent.
    if (task == AITask::polish || task == AITask::translate) {
        std::vector<std::string> answers;
        for (std::size_t i = 0; i < parts.size() && i < kMaxRewriteChunks; ++i)
            answers.push_back(request(model, instructions, kPrefix + parts[i], stop));
        return join(answers, "\n\n");
    }
    // A text that fits one chunk goes to the task directly. Three chunks mean three key-point
    // requests and a fourth with the task's instructions over the joined points; a qa question
    // goes with that last request only.
    if (parts.size() == 1) return ask(model, parts[0], instructions, stop);
    std::vector<std::string> points;
    for (std::size_t i = 0; i < parts.size() && i < kMaxKeyPointChunks; ++i)
        points.push_back(request(model, kKeyPointInstructions, parts[i], stop));
    return ask(model, join(points, "\n"), instructions, stop);
}

std::vector<StudyText::DraftCard> parseCardLines(const std::string& answer) {
    std::vector<StudyText::DraftCard> cards;
    std::size_t start = 0;
    while (start <= answer.size()) {
        auto end = answer.find('\n', start);
        if (end == std::string::npos) end = answer.size();
        const std::string_view line(answer.data() + start, end - start);
        // For the last line, end is answer.size(), so start lands one past it and the loop ends; a
        // closing line feed adds one empty line, which is skipped.
        start = end + 1;
        if (line.empty()) continue;
        std::vector<std::string_view> parts;
        std::size_t from = 0;
        for (;;) {
            const auto bar = line.find("||", from);
            parts.push_back(line.substr(from, bar == std::string_view::npos ? std::string_view::npos : bar - from));
            if (bar == std::string_view::npos) break;
            from = bar + 2;
        }
        // A line without || gives one part and "a || b || c" gives three; both are dropped, which
        // also filters out an introduction written without the separator.
        if (parts.size() != 2) continue;
        std::string front = utext::trimChars(parts[0], U"-\u2022*", true);
        std::string back = utext::trimSpaces(parts[1]);
        if (front.empty() || back.empty()) continue;
        // A model answer carries no time in the transcript, hence -1 where draftCards puts the
        // milliseconds.
        cards.push_back(StudyText::DraftCard{std::move(front), std::move(back), -1, CardKind::qa});
    }
    return cards;
}

std::vector<StudyText::DraftCard> llmCards(LanguageModel& model, const std::string& text, std::stop_token stop) {
    requireModel(model);
    return parseCardLines(request(model, kFlashcardInstructions, utext::prefixGraphemes(text, kFlashcardChars), stop));
}

}  // namespace quorilo::study::AIService
