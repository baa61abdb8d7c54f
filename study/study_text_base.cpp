// Sentences, tokens and key phrases, with the shared word list and patterns.
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <unicode/uchar.h>

#include "study/study_text.h"
#include "study/unicode_text.h"

namespace quorilo::study::StudyText {

namespace {

// Multi-word entries such as "bao nhiêu" end up in the set as single syllables, which is also how
// tokens() cuts Vietnamese text. Each literal but the last ends with a space, without which two
// words would fuse; repeated words do no harm in a set.
constexpr std::string_view kStopWords =
    "a an the and or but if then so of to in on at by for with from as is are was were be been being it its this "
    "that these those there here i you he she we they me him her us them my your his our their what which who whom "
    "whose when where why how not no yes do does did done can could will would shall should may might must have has "
    "had just also very really about into over than too more most some any all each every other such only own same "
    "both few many much lot lots okay ok right well like um uh ah oh er erm eh hmm mm "
    "mhm huh yeah so going gonna want get got let lets let's thing "
    "things kind sort way actually basically one two three first second next now today then again because while "
    "after before during up down out off và là của có không được cho với các những một này đó thì mà khi để trong "
    "trên dưới ra vào lại cũng như rất đã đang sẽ bị vì nên nếu thế nào gì ai đâu bao nhiêu sao tại theo từ đến về "
    "hay hoặc còn chỉ đều nữa các_bạn bạn em anh chị tôi mình chúng ta họ nó cái thì ạ nhé nha à ừ ờ vâng dạ thôi "
    "rồi vậy đấy đây kia nhưng mà lúc này bây giờ hôm nay tiếp theo thứ nhất thứ hai thứ ba người việc điều cách làm";

std::string concat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts) out += p;
    return out;
}

}  // namespace

// Built once by cutting the list at spaces and storing each word in NFC. Lookups compare bytes, so
// a caller must pass a lower-case word in the same form.
const std::unordered_set<std::string>& STOP() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> s;
        std::string_view rest = kStopWords;
        while (!rest.empty()) {
            const auto sp = rest.find(' ');
            const auto word = rest.substr(0, sp);
            if (!word.empty()) s.insert(utext::nfc(word));
            // The last word has no space after it: npos + 1 would wrap to 0, remove nothing and
            // loop for ever.
            if (sp == std::string_view::npos) break;
            rest.remove_prefix(sp + 1);
        }
        return s;
    }();
    return set;
}

// Each pattern becomes a function whose local static is built on the first call and lives to the
// end of the program, so callers may hold the reference, as matchDefinition() does. The variadic
// part lets WORD_END stand between literals.
#define QUORILO_RX(name, ...)                         \
    const Rx& name() {                                \
        static const Rx rx(concat({__VA_ARGS__}));    \
        return rx;                                    \
    }

// A filler goes only when a comma, full stop or white space follows, so the "so" in "solar" stays,
// while "so, well, now the cell" shrinks to "the cell".
QUORILO_RX(FILLERS, "^(?:(?:ok(?:ay)?|so|alright|right|um+|uh+|well|now|và|thì|rồi|à|ờ|vâng|ok)[,.\\s]+)+")
QUORILO_RX(TOKEN_SPLIT, "[^\\p{L}\\p{N}'’-]+")
QUORILO_RX(SENT_SPLIT, "(?<=[.!?。？！])\\s+")
QUORILO_RX(CLAUSE_SPLIT, "\\s*[,;:]\\s+")
QUORILO_RX(SPACES, "\\s+")
QUORILO_RX(DEF_EN,
           "^(.{2,60}?)\\s+(?:is defined as|is known as|refers to|is called|means|is|are)\\s+(.{8,})$")
QUORILO_RX(CALLED_EN, "^(.{8,}?)\\s+(?:is|are) (?:called|known as)\\s+(.{2,60})$")
QUORILO_RX(DEF_VI,
           "^(?:định nghĩa\\s+)?(.{2,60}?)\\s+(?:được định nghĩa là|được gọi là|có nghĩa là|nghĩa là|chính là|là)"
           "\\s+(.{8,})$")
QUORILO_RX(CALLED_VI, "^(.{8,}?)\\s+(?:được gọi là|gọi là)\\s+(.{2,60})$")
QUORILO_RX(DEF_CUE, "^(?:definition|define|key term|vocabulary|định nghĩa|thuật ngữ)", WORD_END, "[,:\\s]*")
QUORILO_RX(TERM_ARTICLE, "^(?:the|a|an|so|and|khái niệm|thuật ngữ)\\s+")
QUORILO_RX(PRONOUN_SUBJECT,
           "^(?:this|that|it|there|here|he|she|they|we|i|you|what|which|who|one|so|and|but|đây|đó|đấy|điều này|"
           "điều đó|nó|cái này|cái đó|",
           "chúng ta|chúng tôi|ta|em|anh|chị|tôi|mình|bạn|các bạn|ai|gì|vậy|thế|còn)", WORD_END)
QUORILO_RX(WEAK_DEF, "^(?:not|very|so|really|going|also|just|quite|too|rất|không|cũng|đang|sẽ)", WORD_END)
QUORILO_RX(SECTION_MARKERS,
           "^(?:(?:ok(?:ay)?|so|alright|right|now)[,\\s]+)?(?:next|moving on|let'?s (?:move on|talk about|look at|"
           "turn to)|the (?:first|second|third|next|last) (?:topic|part|point|thing)|first(?:ly)?|second(?:ly)?|"
           "third(?:ly)?|finally|in summary|to summari[sz]e|chapter|section|part|topic|tiếp theo|tiếp đến|sang phần|"
           "phần (?:tiếp|thứ|một|hai|ba|cuối)|chương|mục|thứ nhất|thứ hai|thứ ba|cuối cùng|tóm lại|",
           "bây giờ (?:chúng ta|ta|mình)|chúng ta (?:sẽ )?(?:chuyển|sang|đi|bắt đầu))", WORD_END)
QUORILO_RX(QUESTION_START,
           "^(?:what|why|how|when|where|who|which|can|could|do|does|did|is|are|would|should|tell me|",
           "tại sao|vì sao|như thế nào|thế nào|bao giờ|ở đâu|ai|cái gì|bạn có|anh có|chị có|em có|có phải)", WORD_END)

#undef QUORILO_RX

int64_t roundedMs(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    const double ms = std::round(seconds * 1000.0);
    // The bounds sit just inside the int64_t range (about 9.223e18), because casting a double
    // outside it is undefined; such times saturate instead. In the normal case 1.0625 s gives
    // 1062.5, rounded to 1063.
    if (ms >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (ms <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(ms);
}

bool isContentWord(std::string_view token) {
    // The stop list holds lower-case words, so the token must come lower-cased, as tokens() and
    // clean() supply it.
    return utext::graphemes(token) >= 2 && !STOP().contains(std::string(token)) && utext::hasNonNumeric(token);
}

namespace {

// Whether the transcript's recogniser writes sentence marks. A recogniser that
// writes none still writes the dotted words of its vocabulary ("a.m.", "co.",
// a spelled "b."), but goes on in lower case after them, in the same segment
// or the next. So a full stop, question or exclamation mark counts where white
// space and a letter that is not lower-case follow it, and at the very end of
// the transcript unless it closes a dotted word; ideographic and full-width
// marks count anywhere.
bool writesSentenceMarks(const std::vector<const Segment*>& segments) {
    // Segments are joined by a line break, which counts as white space below, so a mark that ends
    // one segment is judged by the first letter of the next.
    std::string all;
    for (const Segment* seg : segments) {
        const std::string t = utext::trimSpacesAndNewlines(seg->text);
        if (t.empty()) continue;
        if (!all.empty()) all += '\n';
        all += t;
    }
    const icu::UnicodeString text = utext::toUnicode(all);
    const int32_t n = text.length();
    // "a.m." or "b.": the word that the mark at `at` closes holds a dot or is one letter.
    const auto closesDottedWord = [&](int32_t at) {
        // Walks back from the mark to the previous white space: "a.m." meets an inner dot and "b."
        // counts one letter, so both are dotted words, while "etc." counts three and is not.
        int32_t letters = 0;
        for (int32_t i = at; i > 0;) {
            i = text.moveIndex32(i, -1);
            const UChar32 c = text.char32At(i);
            if (u_isUWhiteSpace(c)) break;
            if (c == U'.') return true;
            ++letters;
        }
        return letters <= 1;
    };
    for (int32_t i = 0; i < n; i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (c == U'。' || c == U'？' || c == U'！') return true;
        if (c != U'.' && c != U'!' && c != U'?') continue;
        int32_t next = text.moveIndex32(i, 1);
        if (next >= n) return !closesDottedWord(i);
        // A mark inside a number or word, as in "3.5", proves nothing.
        if (!u_isUWhiteSpace(text.char32At(next))) continue;
        while (next < n && u_isUWhiteSpace(text.char32At(next))) next = text.moveIndex32(next, 1);
        // Asking for "not lower-case" rather than upper-case lets letters of scripts without case
        // count. "at 5 p.m. then" keeps the search going; "done. Next" settles it.
        if (next < n && u_isalpha(text.char32At(next)) && !u_islower(text.char32At(next))) return true;
    }
    return false;
}

}  // namespace

// Walks the segments in id order and gathers pieces in `current` until an end mark or the length
// cap closes it. In punctuated text one sentence can therefore span several segments, and it keeps
// the start and id of the first.
std::vector<Sentence> sentences(const std::vector<Segment>& segments) {
    std::vector<const Segment*> ordered;
    ordered.reserve(segments.size());
    for (const auto& s : segments) ordered.push_back(&s);
    std::stable_sort(ordered.begin(), ordered.end(), [](const Segment* a, const Segment* b) { return a->id < b->id; });

    std::vector<Sentence> out;
    std::string current;
    // -1 means that no sentence is open; the next piece then sets the start and the segment.
    int64_t currentStart = -1;
    int64_t currentSegment = 0;
    auto flush = [&] {
        std::string t = utext::trimSpacesAndNewlines(current);
        if (!t.empty()) out.push_back(Sentence{std::move(t), currentStart > 0 ? currentStart : 0, currentSegment});
        current.clear();
        currentStart = -1;
    };
    // A recogniser that writes no punctuation leaves nothing to split at; its
    // segments, cut where the speaker pauses, are the sentences then.
    const bool punctuated = writesSentenceMarks(ordered);
    for (const Segment* seg : ordered) {
        // Closes what the previous segment left open, so no sentence crosses a segment border when
        // pauses are the only guide.
        if (!punctuated) flush();
        // SENT_SPLIT looks behind for the mark, so each piece keeps its own mark and the check on
        // its last character can see it.
        for (const auto& raw : SENT_SPLIT().split(utext::trimSpacesAndNewlines(seg->text))) {
            const std::string piece = utext::trimSpaces(raw);
            if (piece.empty()) continue;
            if (currentStart < 0) {
                currentStart = roundedMs(seg->start);
                currentSegment = seg->id;
            }
            if (!current.empty()) current += ' ';
            current += piece;
            const char32_t last = utext::lastCodePoint(piece);
            if (last == U'.' || last == U'!' || last == U'?' || last == U'。' || last == U'？' || last == U'！') {
                flush();
            } else if (utext::graphemes(current) > 240) {
                // The cap is tested after a whole piece is added: speech without marks is cut at
                // the first piece border past 240 characters, and a single longer piece stays
                // whole.
                flush();
            }
        }
    }
    flush();
    return out;
}

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> out;
    for (auto& piece : TOKEN_SPLIT().split(utext::lower(text))) {
        // Apostrophes and hyphens survive the split, so "let's" stays one token; here they go from
        // the ends only, and a lone hyphen becomes empty and is dropped.
        std::string t = utext::trimChars(piece, U"'’-", false);
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

// Counts runs of one to three content words, scores the repeated ones and picks the best that do
// not contain each other; with no repeats it falls back to the longest words. A limit of zero or
// less gives an empty result.
std::vector<std::string> keywords(std::string_view text, int limit) {
    const std::vector<std::string> toks = tokens(text);
    std::vector<char> content(toks.size());
    for (std::size_t i = 0; i < toks.size(); ++i) content[i] = isContentWord(toks[i]);

    std::vector<std::string> firstSeen;
    std::unordered_map<std::string, int> counts;
    for (std::size_t n = 1; n <= 3; ++n) {
        for (std::size_t start = 0; start + n <= toks.size(); ++start) {
            bool ok = true;
            // One stop word breaks the run, so "cell of plants" gives no two- or three-word
            // phrase.
            for (std::size_t k = 0; k < n && ok; ++k) ok = content[start + k];
            if (!ok) continue;
            std::string phrase = toks[start];
            for (std::size_t k = 1; k < n; ++k) phrase += ' ' + toks[start + k];
            auto [it, inserted] = counts.try_emplace(phrase, 0);
            // The map has no order; this list keeps the order of discovery, shorter phrases first,
            // which decides equal scores in the stable sort.
            if (inserted) firstSeen.push_back(phrase);
            ++it->second;
        }
    }

    struct Scored {
        std::string phrase;
        double score;
    };
    std::vector<Scored> scored;
    for (const auto& p : firstSeen) {
        const int count = counts[p];
        if (count < 2) continue;
        const double words = static_cast<double>(std::count(p.begin(), p.end(), ' ') + 1);
        // The exponent favours longer phrases: two words said together twice score about 2.46 * 2
        // = 4.9 and beat a single word said four times (4), but not one said five times (5).
        scored.push_back({p, std::pow(words, 1.3) * count});
    }
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

    std::vector<std::string> chosen;
    for (const auto& s : scored) {
        if (static_cast<int>(chosen.size()) >= limit) break;
        // Containment is tested on characters, not words: once "cell wall" is chosen, "cell" and
        // "wall" are both dropped.
        const bool overlaps = std::any_of(chosen.begin(), chosen.end(), [&](const std::string& c) {
            return c.find(s.phrase) != std::string::npos || s.phrase.find(c) != std::string::npos;
        });
        if (!overlaps) chosen.push_back(s.phrase);
    }
    if (!chosen.empty()) return chosen;

    std::vector<std::string> words;
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (content[i] && seen.insert(toks[i]).second) words.push_back(toks[i]);
    }
    std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
        return utext::graphemes(a) > utext::graphemes(b);
    });
    // The fallback is capped at five words however high the limit: 3 gives 3, 30 gives 5.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(limit, 0)), 5);
    if (words.size() > n) words.resize(n);
    return words;
}

}  // namespace quorilo::study::StudyText
