// Outline sections, question-answer pairs and shortening at a word boundary.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "study/study_text.h"
#include "study/unicode_text.h"

namespace quorilo::study::StudyText {

namespace {

std::string joinTexts(const std::vector<Sentence>& ss) {
    std::string out;
    for (const auto& s : ss) {
        if (!out.empty()) out += ' ';
        out += s.text;
    }
    return out;
}

// A token counts each time it occurs, if it is a key phrase by itself or is longer than three
// characters and sits inside one. With the phrase "cell wall", "wall" counts and "all" does not,
// though its letters are there.
int score(std::string_view text, const std::unordered_set<std::string>& global, const std::vector<std::string>& phrases) {
    int n = 0;
    for (const auto& t : tokens(text)) {
        if (global.contains(t)) {
            ++n;
        } else if (utext::graphemes(t) > 3 &&
                   std::any_of(phrases.begin(), phrases.end(),
                               [&](const std::string& p) { return p.find(t) != std::string::npos; })) {
            ++n;
        }
    }
    return n;
}

// `group` must not be empty, as its front and back are read unchecked; outline() only passes
// filled groups. `j` counts from 0, and the fallback title shows j + 1.
Section buildSection(const std::vector<Sentence>& group, std::size_t j, const std::unordered_set<std::string>& global,
                     const std::vector<std::string>& globalList,
                     const std::unordered_map<int64_t, int64_t>& segmentEnds) {
    Section section;
    const std::vector<std::string> local = keywords(joinTexts(group), 3);
    const Sentence& first = group.front();
    if (SECTION_MARKERS().contains(utext::lower(first.text))) {
        // Fillers go first, else the capital would land on a word that is then removed: "so, next
        // we meet enzymes" becomes "Next we meet enzymes".
        section.title = shorten(utext::capitalise(FILLERS().replaceAll(first.text, "")), 64);
    } else if (local.empty()) {
        section.title = shorten(first.text, 48);
    } else {
        section.title = utext::capitalise(local[0]);
        if (local.size() > 1) section.title += " \u00B7 " + utext::capitalise(local[1]);
    }
    // Appended, not "#" + temporary: gcc 12 warns falsely (-Wrestrict) about that form.
    if (utext::trimSpaces(section.title).empty()) section.title = std::string("#").append(std::to_string(j + 1));

    struct Candidate {
        std::size_t position;
        int score;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (utext::graphemes(group[i].text) >= 25) candidates.push_back({i, score(group[i].text, global, globalList)});
    }
    // The best four by score survive, earlier ones winning ties, and are then put back in spoken
    // order by position.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    if (candidates.size() > 4) candidates.resize(4);
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.position < b.position; });
    for (const auto& c : candidates) {
        const Sentence& s = group[c.position];
        section.bullets.push_back(
            Sentence{shorten(utext::capitalise(FILLERS().replaceAll(s.text, "")), 180), s.startMs, s.segmentIndex});
    }
    // When no sentence reaches 25 characters the first one stands in, uncut, so a section has at
    // least one bullet.
    if (section.bullets.empty()) section.bullets.push_back(first);

    section.startMs = first.startMs;
    const Sentence& last = group.back();
    const auto end = segmentEnds.find(last.segmentIndex);
    section.endMs = end != segmentEnds.end() ? end->second : last.startMs;
    return section;
}

}  // namespace

// Counts graphemes but cuts at a space, so no character is split: "photosynthesis in plants" with
// limit 16 is cut to "photosynthesis i", then to "photosynthesis…". A text with no space in reach
// is cut inside the word, and the ellipsis then comes on top of the limit.
std::string shorten(std::string_view text, int limit) {
    std::string t = utext::trimSpacesAndNewlines(text);
    const auto n = static_cast<std::size_t>(std::max(limit, 0));
    if (utext::graphemes(t) <= n) return t;
    std::string cut = utext::prefixGraphemes(t, n);
    const auto space = cut.rfind(' ');
    if (space != std::string::npos && space > 0) cut.resize(space);
    return cut + "\u2026";
}

// Splits the sentences into groups in one pass, folds lone sentences into the group before, then
// titles each group and picks its bullets with key phrases drawn from the whole transcript.
std::vector<Section> outline(const std::vector<Segment>& segments, int64_t maxSectionMs, int64_t gapMs) {
    const std::vector<Sentence> ss = sentences(segments);
    if (ss.empty()) return {};
    std::unordered_map<int64_t, int64_t> segmentEnds;
    for (const auto& seg : segments) segmentEnds[seg.id] = roundedMs(seg.end);
    auto endOf = [&](const Sentence& s) {
        const auto it = segmentEnds.find(s.segmentIndex);
        return it != segmentEnds.end() ? it->second : s.startMs;
    };

    std::vector<std::vector<Sentence>> groups;
    std::vector<Sentence> current;
    int64_t previousEnd = -1;
    for (const auto& s : ss) {
        if (!current.empty()) {
            // A marker phrase needs two sentences already collected and a pause three, so short
            // groups are not broken up; length alone can split after one. With gapMs 3000 and a
            // previous end of 10000, a start of 13000 goes on and 13001 counts as a pause.
            const bool marker = SECTION_MARKERS().contains(utext::lower(s.text)) && current.size() >= 2;
            const bool pause = previousEnd >= 0 && s.startMs - previousEnd > gapMs && current.size() >= 3;
            const bool tooLong = s.startMs - current.front().startMs > maxSectionMs;
            if (marker || pause || tooLong) {
                groups.push_back(std::move(current));
                // The content of a moved-from vector is unspecified, so it is cleared before
                // reuse.
                current.clear();
            }
        }
        current.push_back(s);
        previousEnd = endOf(s);
    }
    if (!current.empty()) groups.push_back(std::move(current));

    std::vector<std::vector<Sentence>> merged;
    for (auto& g : groups) {
        // A lone first group has nothing before it and stays; a lone group after it joins it.
        // Folding can carry a section past maxSectionMs.
        if (g.size() == 1 && !merged.empty()) {
            merged.back().push_back(g.front());
        } else {
            merged.push_back(std::move(g));
        }
    }

    const std::vector<std::string> globalList = keywords(joinTexts(ss), 30);
    const std::unordered_set<std::string> global(globalList.begin(), globalList.end());
    std::vector<Section> out;
    for (std::size_t j = 0; j < merged.size(); ++j) out.push_back(buildSection(merged[j], j, global, globalList, segmentEnds));
    return out;
}

namespace {

std::size_t wordCount(std::string_view s) {
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto sp = s.find(' ', i);
        const auto end = sp == std::string_view::npos ? s.size() : sp;
        if (end > i) ++n;
        i = end + 1;
    }
    return n;
}

// A question mark settles it. Without one the text must open with a question word, hold 3 to 30
// words and end in "không", which closes a Vietnamese yes-or-no question: "bạn có hiểu không"
// passes with four words.
bool isQuestion(const std::string& text) {
    const std::string t = utext::trimSpacesAndNewlines(text);
    if (utext::endsWith(t, "?") || utext::endsWith(t, "\uFF1F")) return true;
    const std::size_t words = wordCount(t);
    return QUESTION_START().contains(utext::lower(t)) && words >= 3 && words <= 30 && utext::endsWith(t, "không");
}

}  // namespace

// Each pair is a run of questions from one speaker and the sentences up to the next question,
// whoever says them. Sentences before the first question belong to no pair.
std::vector<QaPair> qaPairs(const std::vector<Segment>& segments) {
    const std::vector<Sentence> ss = sentences(segments);
    std::unordered_map<int64_t, std::optional<int64_t>> speakers;
    for (const auto& seg : segments) speakers[seg.id] = seg.speakerId;
    auto speakerOf = [&](const Sentence& s) -> std::optional<int64_t> {
        const auto it = speakers.find(s.segmentIndex);
        return it != speakers.end() ? it->second : std::nullopt;
    };
    std::vector<char> question(ss.size());
    for (std::size_t i = 0; i < ss.size(); ++i) question[i] = isQuestion(ss[i].text);

    std::vector<QaPair> out;
    std::size_t i = 0;
    while (i < ss.size()) {
        if (!question[i]) {
            ++i;
            continue;
        }
        std::string q = ss[i].text;
        // Segments without a speaker compare equal, so their consecutive questions are joined too.
        // A question from another speaker ends the run.
        std::size_t j = i + 1;
        while (j < ss.size() && question[j] && speakerOf(ss[j]) == speakerOf(ss[i])) q += ' ' + ss[j++].text;
        std::string answer;
        std::size_t k = j;
        for (; k < ss.size() && !question[k]; ++k) {
            if (!answer.empty()) answer += ' ';
            answer += ss[k].text;
        }
        // A question followed at once by another speaker's question has no answer and is dropped.
        // k is at least i + 1, so the loop advances, and the question it stops at opens the next
        // pair.
        if (!answer.empty()) out.push_back(QaPair{std::move(q), std::move(answer), ss[i].startMs});
        i = k;
    }
    return out;
}

}  // namespace quorilo::study::StudyText
