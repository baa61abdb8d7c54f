#include "stt/engines/blank_text.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorilo::stt::blank {

namespace {
bool isBlank(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }
}  // namespace

std::string trim(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const auto n = static_cast<int32_t>(s.size());
    int32_t begin = 0;
    while (begin < n) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(p, next, n, c);
        if (!isBlank(c)) break;
        begin = next;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(p, begin, prev, c);
        if (!isBlank(c)) break;
        end = prev;
    }
    return std::string(s.substr(begin, end - begin));
}

bool endsSentence(std::string_view s) {
    const std::string t = trim(s);
    if (t.empty()) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(t.data());
    int32_t end = static_cast<int32_t>(t.size());
    UChar32 c;
    U8_PREV(p, 0, end, c);
    switch (c) {
        case U'.':
        case U'?':
        case U'!':
        case U'\u3002':  // ideographic full stop
        case U'\uFF1F':  // full-width question mark
        case U'\uFF01':  // full-width exclamation mark
            return true;
        default:
            return false;
    }
}

}  // namespace quorilo::stt::blank
