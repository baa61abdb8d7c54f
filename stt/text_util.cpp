/*
 * Walks UTF-8 text by code point with ICU to trim it, repair it, detect scripts and cut it into
 * words. Malformed bytes decode to a negative value, at which trimming stops, which repair
 * replaces and which the script test skips. Grapheme and word breaking work on a UTF-16 copy, so
 * word boundaries are mapped back to byte offsets in the caller's string. ICU's offsets are
 * int32_t, so text sizes must fit that type.
 */
#include "stt/text_util.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <memory>

namespace quorilo::stt::text {

namespace {
bool isSpace(UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || c == 0x85); }
// Tab is tested separately because Unicode classes it as a control character, not a space
// separator; line breaks are not space separators either, so they are not blanks.
bool isBlank(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

}  // namespace

std::string trimWhitespace(std::string_view s) { return trimIf(s, isSpace); }
std::string trimBlanks(std::string_view s) { return trimIf(s, isBlank); }

bool startsWithBlank(std::string_view s) {
    if (s.empty()) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(p, i, static_cast<int32_t>(s.size()), c);
    return isBlank(c);
}

bool endsWithBlank(std::string_view s) {
    if (s.empty()) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    auto i = static_cast<int32_t>(s.size());
    UChar32 c;
    // Steps back to the start of the last code point, so a multi-byte blank such as U+3000 is seen
    // whole.
    U8_PREV(p, 0, i, c);
    return isBlank(c);
}

bool makeValidUtf8(std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t i = 0;
    // Most text is valid: scan first and copy only when a bad sequence shows up.
    while (i < n) {
        UChar32 c;
        const int32_t at = i;
        U8_NEXT(p, i, n, c);
        if (c < 0) {
            // Going back to the start of the bad sequence lets the copying loop meet and replace
            // it, and keeps i below n even when the sequence ends the text.
            i = at;
            break;
        }
    }
    if (i >= n) return false;
    std::string out(s, 0, static_cast<size_t>(i));
    out.reserve(s.size() + 8);
    while (i < n) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // One replacement stands for each rejected sequence, not each byte: the cut-off bytes E2
        // 82 before "a" become a single U+FFFD, then "a".
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(s, static_cast<size_t>(at), static_cast<size_t>(i - at));
    }
    s = std::move(out);
    return true;
}

std::string validUtf8(std::string_view s) {
    std::string out(s);
    makeValidUtf8(out);
    return out;
}

size_t graphemeCount(std::string_view s) {
    if (s.empty()) return 0;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator code points are counted instead, so "e" with a combining accent
    // counts as 2 rather than 1.
    if (U_FAILURE(status) || !it) return static_cast<size_t>(text.countChar32());
    it->setText(text);
    size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

bool hasScriptWithoutSpaces(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        if (c < 0) continue;
        UErrorCode status = U_ZERO_ERROR;
        // A single character of a listed script decides, so mixed text such as "GPU版" gives true.
        switch (uscript_getScript(c, &status)) {
            case USCRIPT_HAN:
            case USCRIPT_HIRAGANA:
            case USCRIPT_KATAKANA:
            case USCRIPT_THAI:
            case USCRIPT_LAO:
            case USCRIPT_KHMER:
            case USCRIPT_MYANMAR: return true;
            default: break;
        }
    }
    return false;
}

std::vector<std::pair<size_t, size_t>> wordRanges(std::string_view s, const std::string& language) {
    if (s.empty()) return {};
    const auto n = static_cast<int32_t>(s.size());
    // ICU counts UTF-16 units; byteAt maps each unit offset back to a byte offset.
    std::vector<size_t> byteAt;
    byteAt.reserve(s.size() + 1);
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    for (int32_t i = 0; i < n;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // One entry per UTF-16 unit: "a😀b" gives 0, 1, 1, 5, as the emoji takes two units and four
        // bytes, and the end entry 6 follows after the loop.
        for (int u = 0; u < (c >= 0 ? U16_LENGTH(c) : 1); ++u) byteAt.push_back(static_cast<size_t>(at));
    }
    byteAt.push_back(s.size());

    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), n));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createWordInstance(icu::Locale(language.c_str()), status));
    // The table needs one entry per unit plus the end. If the lengths disagree or no iterator can
    // be made, the whole text is returned as one range instead of risking wrong offsets.
    if (U_FAILURE(status) || !it || static_cast<size_t>(text.length()) + 1 != byteAt.size()) return {{0, s.size()}};
    it->setText(text);

    std::vector<std::pair<size_t, size_t>> out;
    bool pendingStart = false;  // punctuation before the first word
    size_t pendingFrom = 0;
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        // The rule status describes the segment that ends at the current boundary, which is
        // start..end here.
        const bool word = it->getRuleStatus() != UBRK_WORD_NONE;
        const size_t from = byteAt[static_cast<size_t>(start)], to = byteAt[static_cast<size_t>(end)];
        const std::string_view piece = s.substr(from, to - from);
        if (trimWhitespace(piece).empty()) continue;
        if (word) {
            out.emplace_back(pendingStart ? pendingFrom : from, to);
            pendingStart = false;
        } else if (!out.empty()) {
            // In "(hi) there !" the bracket at 0 waits for "hi", giving 0..3, and ")" extends that
            // to 0..4. The "!" then stretches "there" from 5..10 to 5..12, taking in the blank
            // between them.
            out.back().second = to;
        } else if (!pendingStart) {
            pendingStart = true;
            pendingFrom = from;
        }
    }
    // Still pending only when no word was found, so text of punctuation alone gives one range to
    // the end of the text, while white space alone gives none.
    if (pendingStart) out.emplace_back(pendingFrom, s.size());
    return out;
}

}  // namespace quorilo::stt::text
