/*
 * Decides whether a text ends a sentence by trimming its blanks and looking at the last character.
 */
#include "stt/engines/blank_text.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "stt/text_util.h"

namespace quorilo::stt::blank {

std::string trim(std::string_view s) { return text::trimBlanks(s); }

bool endsSentence(std::string_view s) {
    const std::string t = trim(s);
    if (t.empty()) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(t.data());
    int32_t end = static_cast<int32_t>(t.size());
    UChar32 c;
    // Steps back over one whole UTF-8 character, so a three-byte mark is compared as one code
    // point. It needs at least one byte, hence the empty check above.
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
