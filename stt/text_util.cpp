#include "stt/text_util.h"

#include <unicode/uchar.h>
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

}  // namespace quorilo::stt::text
