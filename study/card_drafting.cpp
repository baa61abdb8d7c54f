// Candidate flashcards without a language model: one per defined term, then
// fill-in-the-blank cards over the transcript's key phrases.
#include <algorithm>
#include <unordered_set>

#include "study/study_text.h"
#include "study/unicode_text.h"

namespace quorilo::study::StudyText {

// Drafts study cards from transcript segments by rule, with no model involved. Defined terms come
// first; if they leave room, key phrases are blanked out, each in the first sentence that suits
// it. The set of used texts keeps a phrase from repeating a term or an earlier phrase. A max of
// zero or less gives an empty list.
std::vector<DraftCard> draftCards(const std::vector<Segment>& segments, int max) {
    const auto limit = static_cast<std::size_t>(std::max(max, 0));
    std::vector<DraftCard> cards;
    std::unordered_set<std::string> used;
    for (auto& t : terms(segments)) {
        used.insert(utext::lower(t.term));
        cards.push_back(DraftCard{std::move(t.term), std::move(t.definition), t.atMs, CardKind::definition});
    }
    if (cards.size() < limit) {
        const std::vector<Sentence> ss = sentences(segments);
        std::string all;
        for (const auto& s : ss) {
            if (!all.empty()) all += ' ';
            all += s.text;
        }
        static constexpr std::string_view kBlank = "_____";
        for (const auto& phrase : keywords(all, 20)) {
            if (cards.size() >= limit) break;
            // Terms were recorded in lower case, so a phrase has to be in lower case to match one.
            if (used.contains(phrase)) continue;
            const Rx cloze(std::string(WORD_START) + Rx::escape(phrase) + std::string(WORD_END));
            const auto source = std::find_if(ss.begin(), ss.end(), [&](const Sentence& s) {
                const std::size_t n = utext::graphemes(s.text);
                return n >= 30 && n <= 220 && cloze.contains(s.text);
            });
            if (source == ss.end()) continue;
            const std::string text = utext::capitalise(FILLERS().replaceAll(source->text, ""));
            std::string front = cloze.replaceAll(text, kBlank);
            // One blank is five underscores, so two blanks (10) pass and three (15) drop the card.
            if (std::count(front.begin(), front.end(), '_') > 10) continue;
            cards.push_back(DraftCard{std::move(front), phrase, source->startMs, CardKind::cloze});
            used.insert(phrase);
        }
    }
    // Terms were added without looking at the limit, so the surplus is cut here.
    if (cards.size() > limit) cards.resize(limit);
    return cards;
}

}  // namespace quorilo::study::StudyText
