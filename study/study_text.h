#pragma once
// Pure text heuristics that turn a transcript's segments into study material
// (timed sentences, key phrases, definitions, an outline, question-answer pairs
// and candidate cards), tuned for English and Vietnamese speech. The word list
// and patterns are built once on first use; everything else is a pure function.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "stt/transcript.h"
#include "study/card_kind.h"
#include "study/rx.h"

namespace quorilo::study::StudyText {

using stt::Segment;

struct Sentence {
    std::string text;      // trimmed, never empty
    int64_t startMs = 0;   // start of the segment where it began, never negative
    int64_t segmentIndex = 0;  // that segment's id
    bool operator==(const Sentence&) const = default;
};

struct Term {
    std::string term;
    std::string definition;
    int64_t atMs = 0;
    bool operator==(const Term&) const = default;
};

struct Section {
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string title;
    std::vector<Sentence> bullets;
    bool operator==(const Section&) const = default;
};

struct QaPair {
    std::string question;
    std::string answer;
    int64_t atMs = 0;
    bool operator==(const QaPair&) const = default;
};

struct DraftCard {
    std::string front;
    std::string back;
    int64_t atMs = -1;  // -1: no place in the recording
    CardKind kind = CardKind::manual;
    bool operator==(const DraftCard&) const = default;
};

// Shared word list and patterns.
const std::unordered_set<std::string>& STOP();
const Rx& FILLERS();
const Rx& TOKEN_SPLIT();
const Rx& SENT_SPLIT();
const Rx& CLAUSE_SPLIT();
const Rx& SPACES();
const Rx& DEF_EN();
const Rx& CALLED_EN();
const Rx& DEF_VI();
const Rx& CALLED_VI();
const Rx& DEF_CUE();
const Rx& TERM_ARTICLE();
const Rx& PRONOUN_SUBJECT();
const Rx& WEAK_DEF();
const Rx& SECTION_MARKERS();
const Rx& QUESTION_START();

inline constexpr std::string_view WORD_END = "(?![\\p{L}\\p{N}])";
inline constexpr std::string_view WORD_START = "(?<![\\p{L}\\p{N}])";

// A token of at least 2 characters, not a stop word, not all numeric.
bool isContentWord(std::string_view token);

std::vector<Sentence> sentences(const std::vector<Segment>& segments);
std::vector<std::string> tokens(std::string_view text);
std::vector<std::string> keywords(std::string_view text, int limit);

std::vector<Term> terms(const std::vector<Segment>& segments);
std::vector<std::pair<std::string, std::string>> definitionsIn(std::string_view text);
std::optional<std::pair<std::string, std::string>> matchDefinition(std::string_view text);
std::optional<std::pair<std::string, std::string>> clean(std::string_view term, std::string_view definition);
std::string prep(std::string_view text);

std::string shorten(std::string_view text, int limit);
std::vector<Section> outline(const std::vector<Segment>& segments, int64_t maxSectionMs, int64_t gapMs);
std::vector<QaPair> qaPairs(const std::vector<Segment>& segments);

std::vector<DraftCard> draftCards(const std::vector<Segment>& segments, int max);

// Seconds (from a transcript) to whole milliseconds, halves away from zero;
// non-finite values give 0.
int64_t roundedMs(double seconds);

}  // namespace quorilo::study::StudyText
