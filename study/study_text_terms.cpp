// Spoken definitions: "X is Y", "Y is called X" and their Vietnamese forms.
#include <unordered_set>

#include "study/study_text.h"
#include "study/unicode_text.h"

namespace quorilo::study::StudyText {

namespace {
constexpr std::u32string_view kTermTrim = U",:\"\u201C\u201D";
}  // namespace

std::string prep(std::string_view text) {
    std::string t = utext::trimSpaces(text);
    t = FILLERS().replaceAll(t, "");
    t = utext::capitalise(t);
    t = DEF_CUE().replaceAll(t, "");
    // A question mark is left standing, since matchDefinition() needs it to turn questions away.
    while (!t.empty()) {
        const char last = t.back();
        if (last == '.' || last == '!' || last == ';' || last == ':' || last == ',') {
            t.pop_back();
        } else {
            break;
        }
    }
    return utext::trimSpaces(t);
}

// Judges a raw match and gives nothing unless the term has at least 2 characters, at most 6 words
// and a content word, does not open with a pronoun, and the definition has 3 words or more and no
// weak opening. "this process" fails as a term, "not a cell at all" as a definition.
std::optional<std::pair<std::string, std::string>> clean(std::string_view termIn, std::string_view definitionIn) {
    std::string term = utext::trimChars(termIn, kTermTrim, true);
    // The article goes before the word count and before terms() looks for duplicates, so "the
    // cell" and "a cell" give one term.
    term = utext::trimSpaces(TERM_ARTICLE().replaceAll(term, ""));
    std::string definition = utext::trimChars(definitionIn, kTermTrim, true);

    const auto termWords = SPACES().split(term);
    if (utext::graphemes(term) < 2 || termWords.size() > 6) return std::nullopt;
    if (PRONOUN_SUBJECT().contains(utext::lower(term))) return std::nullopt;
    bool anyContent = false;
    for (const auto& w : termWords) anyContent = anyContent || isContentWord(utext::lower(w));
    if (!anyContent) return std::nullopt;
    if (SPACES().split(definition).size() < 3) return std::nullopt;
    if (WEAK_DEF().contains(utext::lower(definition))) return std::nullopt;
    return std::pair{utext::capitalise(term), utext::capitalise(definition)};
}

std::optional<std::pair<std::string, std::string>> matchDefinition(std::string_view text) {
    if (!text.empty() && text.back() == '?') return std::nullopt;
    // The "called" forms come first so that "<description> is called <term>"
    // names the term, not the description.
    struct Form {
        const Rx& rx;
        int termGroup;
        int definitionGroup;
    };
    const Form forms[] = {{CALLED_EN(), 2, 1}, {CALLED_VI(), 2, 1}, {DEF_VI(), 1, 2}, {DEF_EN(), 1, 2}};
    for (const auto& f : forms) {
        auto groups = f.rx.matchEntire(text);
        if (!groups) continue;
        // A form that matches but fails clean() passes the text on to the next form. "The basic
        // unit of life is called a cell" gives the term "Cell" with "The basic unit of life".
        if (auto pair = clean((*groups)[f.termGroup], (*groups)[f.definitionGroup])) return pair;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> definitionsIn(std::string_view text) {
    // Clauses are tried only when the whole sentence fails. "When we talk about plants in class,
    // osmosis is the movement of water" fails with a term of eight words, then its second clause
    // gives "Osmosis".
    if (auto whole = matchDefinition(prep(text))) return {*whole};
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& clause : CLAUSE_SPLIT().split(text)) {
        const std::string p = prep(clause);
        if (utext::graphemes(p) < 8) continue;
        if (auto pair = matchDefinition(p)) out.push_back(std::move(*pair));
    }
    return out;
}

std::vector<Term> terms(const std::vector<Segment>& segments) {
    std::vector<Term> out;
    std::unordered_set<std::string> seen;
    for (const auto& s : sentences(segments)) {
        for (auto& [term, definition] : definitionsIn(s.text)) {
            // The first definition of a term wins; later ones are dropped, whatever their letter
            // case.
            if (!seen.insert(utext::lower(term)).second) continue;
            out.push_back(Term{term, definition, s.startMs});
        }
    }
    return out;
}

}  // namespace quorilo::study::StudyText
