#pragma once
// Small UTF-8 text helpers shared across the program.
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorilo::stt::text {

// Removes the code points for which drop(UChar32) holds from both ends of UTF-8
// text. Malformed bytes reach drop as a negative value.
template <class Pred>
std::string trimIf(std::string_view s, Pred drop) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        if (!drop(c)) break;
        begin = next;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, begin, prev, c);
        if (!drop(c)) break;
        end = prev;
    }
    return std::string(s.substr(begin, end - begin));
}

// Removes Unicode white space and line breaks from both ends.
std::string trimWhitespace(std::string_view s);
// Removes blanks (Unicode space separators and tabs) from both ends, keeping line breaks.
std::string trimBlanks(std::string_view s);
// Whether UTF-8 text begins / ends with a blank.
bool startsWithBlank(std::string_view s);
bool endsWithBlank(std::string_view s);
// Valid UTF-8: every malformed byte sequence becomes U+FFFD. Text from outside
// (file names, engines, endpoints) passes here before it is stored, so that the
// strict JSON writers can always write it. Returns whether anything changed.
bool makeValidUtf8(std::string& s);
std::string validUtf8(std::string_view s);
// The number of user-perceived characters (extended grapheme clusters) of UTF-8 text.
size_t graphemeCount(std::string_view s);

// Whether valid UTF-8 text holds a script that is written without spaces
// between words (Chinese, Japanese, Thai, Lao, Khmer, Burmese).
bool hasScriptWithoutSpaces(std::string_view s);
// The words of valid UTF-8 text as ICU's word break rules for the language
// find them, as [begin, end) byte ranges in order. Punctuation stays with the
// word before it (or after it, at the start); white space belongs to none.
std::vector<std::pair<size_t, size_t>> wordRanges(std::string_view s, const std::string& language);

}  // namespace quorilo::stt::text
