#include "stt/text_util.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <unicode/utf8.h>

namespace quorilo::stt::text {

namespace {
bool isSpace(UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || c == 0x85); }
bool isBlank(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

template <class Pred>
std::string trimIf(std::string_view s, Pred drop) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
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
}  // namespace

std::string trimWhitespace(std::string_view s) { return trimIf(s, isSpace); }
std::string trimBlanks(std::string_view s) { return trimIf(s, isBlank); }

size_t graphemeCount(std::string_view s) {
    if (s.empty()) return 0;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return static_cast<size_t>(text.countChar32());
    it->setText(text);
    size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

}  // namespace quorilo::stt::text
