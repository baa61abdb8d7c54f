// The rule-based results of the AI tasks, built from the study heuristics alone.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <unordered_set>

#include "library/exporter.h"
#include "study/ai_service.h"
#include "study/localization_seam.h"
#include "study/unicode_text.h"

namespace quorilo::study::AIService {

namespace {

// Six minutes and four seconds. The summary and the study guide pass the same two limits to the
// outline, so both divide a transcript into the same sections.
constexpr int64_t kMaxSectionMs = 360000;
constexpr int64_t kGapMs = 4000;

// Matching ignores case, and the word boundaries keep "due" from matching "residue". Inflected
// forms are not covered: "submit" is found, "submitted" is not.
const char* const kActionPattern =
    "(?i)\\b(need to|needs to|have to|has to|must|should|will|going to|todo|to-do|deadline|due|remember to|don't "
    "forget|homework|assignment|submit|prepare|read chapter)\\b";

std::string join(const std::vector<std::string>& lines, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += sep;
        out += lines[i];
    }
    return out;
}

// Each section gives one line, its title followed by its first bullet if it has one. An empty
// outline gives an empty string, where actionItems and answer throw instead.
std::string summary(const stt::Transcript& t) {
    std::vector<std::string> lines;
    for (const auto& s : StudyText::outline(t.segments, kMaxSectionMs, kGapMs)) {
        std::string line = "\u2022 " + s.title;
        if (!s.bullets.empty()) line += ": " + StudyText::shorten(s.bullets.front().text, 220);
        lines.push_back(std::move(line));
    }
    return join(lines, "\n");
}

std::string actionItems(const stt::Transcript& t) {
    const Rx action(kActionPattern);
    std::vector<std::string> lines;
    for (const auto& s : StudyText::sentences(t.segments)) {
        // The limit is tested before the next sentence is matched, so the first 15 matches are
        // kept and the rest are never examined.
        if (lines.size() >= 15) break;
        if (action.contains(s.text)) lines.push_back("\u2610 " + StudyText::shorten(s.text, 200));
    }
    // Finding nothing is reported as a failure, so a caller never has to tell an empty list from a
    // real result.
    if (lines.empty()) throw Failure::unavailable();
    return join(lines, "\n");
}

// Joins up to three blocks: numbered sections with at most four bullets each, then at most 12
// terms, then at most six question and answer pairs. A block without content is left out together
// with its heading.
std::string studyGuide(const stt::Transcript& t) {
    std::string out;
    const auto sections = StudyText::outline(t.segments, kMaxSectionMs, kGapMs);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& s = sections[i];
        out += std::to_string(i + 1) + ". " + s.title + " (" + clock(s.startMs) + ")\n";
        for (std::size_t b = 0; b < s.bullets.size() && b < 4; ++b)
            out += "   \u2022 " + StudyText::shorten(s.bullets[b].text, 200) + "\n";
    }
    const auto terms = StudyText::terms(t.segments);
    // The section lines end in a newline but the terms block does not, hence one newline before
    // this heading and two before the next to get a blank line.
    if (!terms.empty()) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < terms.size() && i < 12; ++i)
            lines.push_back("\u2022 " + terms[i].term + ": " + terms[i].definition);
        // Appended piece by piece: gcc 12 warns falsely (-Wrestrict) about "literal" + temporary.
        out.append("\n").append(text::raw("st_tab_terms")).append("\n").append(join(lines, "\n"));
    }
    const auto pairs = StudyText::qaPairs(t.segments);
    if (!pairs.empty()) {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < pairs.size() && i < 6; ++i)
            lines.push_back("Q: " + pairs[i].question + "\nA: " + StudyText::shorten(pairs[i].answer, 240));
        out += "\n\n" + text::raw("st_tab_qa") + "\n" + join(lines, "\n");
    }
    return out;
}

std::string polish(const stt::Transcript& t) {
    std::vector<std::string> lines;
    // The export's paragraphs without times; names only where there is more than one speaker.
    const library::ExportOpts opts{.timestamps = false, .speakers = t.speakers.size() >= 2, .memo = false};
    for (const auto& [head, text] : library::Exporter::paragraphs(t, opts)) {
        std::string body = StudyText::FILLERS().replaceAll(text, "");
        // Capitalised after the fillers are removed, since taking one from the start exposes a new
        // first letter.
        if (!body.empty()) body = utext::capitalise(body);
        lines.push_back(head ? *head + ": " + body : body);
    }
    return join(lines, "\n\n");
}

std::string answer(const stt::Transcript& t, const std::optional<std::string>& input) {
    // A missing question and one of spaces only are treated alike: both fail.
    const std::string question = input ? utext::trimSpaces(*input) : std::string();
    if (question.empty()) throw Failure::unavailable();
    std::unordered_set<std::string> keys;
    // Keywords and sentence tokens are both lowered, so matching ignores case, but a token must
    // otherwise equal a keyword exactly.
    for (const auto& k : StudyText::keywords(question, 8)) keys.insert(utext::lower(k));

    struct Scored {
        StudyText::Sentence sentence;
        int score;
    };
    std::vector<Scored> scored;
    for (auto& s : StudyText::sentences(t.segments)) {
        // A set, so a repeated word counts once. For the keywords "cell" and "energy", a sentence
        // that says "cell" three times scores 1 and one with both words scores 2.
        std::unordered_set<std::string> distinct;
        for (const auto& tok : StudyText::tokens(s.text)) distinct.insert(utext::lower(tok));
        const int score = static_cast<int>(std::count_if(distinct.begin(), distinct.end(),
                                                         [&](const std::string& tok) { return keys.contains(tok); }));
        if (score > 0) scored.push_back({std::move(s), score});
    }
    if (scored.empty()) throw Failure::unavailable();
    // Ranks by score to pick three, then sorts those by time so the answer reads in transcript
    // order. The sort must be stable for ties to keep the earlier sentence: scores 1, 2, 1, 2
    // select the second, fourth and first, shown as first, second, fourth.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    if (scored.size() > 3) scored.resize(3);
    std::stable_sort(scored.begin(), scored.end(),
                     [](const Scored& a, const Scored& b) { return a.sentence.startMs < b.sentence.startMs; });
    std::vector<std::string> lines;
    for (const auto& s : scored)
        lines.push_back(std::string("[").append(clock(s.sentence.startMs)).append("] ").append(
            StudyText::shorten(s.sentence.text, 300)));
    return join(lines, "\n");
}

}  // namespace

// Minutes are padded only when hours are shown: 65000 gives "1:05" and 3725000 gives "1:02:05".
// Division truncates toward zero, so -999 to -1 already give 0 and only lower values need the
// clamp.
std::string clock(int64_t ms) {
    const int64_t seconds = ms < -999 ? 0 : ms / 1000;
    char buffer[64];
    if (ms >= 3600000) {
        std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d:%02d", seconds / 3600,
                      static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
    } else {
        std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d", seconds / 60, static_cast<int>(seconds % 60));
    }
    return buffer;
}

std::string extractive(AITask task, const stt::Transcript& transcript, const std::optional<std::string>& input) {
    switch (task) {
        case AITask::summary: return summary(transcript);
        case AITask::action_items: return actionItems(transcript);
        case AITask::study_guide: return studyGuide(transcript);
        case AITask::polish: return polish(transcript);
        case AITask::qa: return answer(transcript, input);
        // These tasks have no rule-based result, so they leave the switch and fail like a value
        // outside the enum.
        case AITask::translate:
        case AITask::flashcards: break;
    }
    throw Failure::unavailable();
}

}  // namespace quorilo::study::AIService
