#include "stt/text_util.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorilo::stt::text {

namespace {
bool isSpace(UChar32 c) { return c >= 0 && (u_isUWhiteSpace(c) || c == 0x85); }
bool isBlank(UChar32 c) { return c == '\t' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR); }

}  // namespace

std::string trimWhitespace(std::string_view s) { return trimIf(s, isSpace); }
std::string trimBlanks(std::string_view s) { return trimIf(s, isBlank); }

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
    if (U_FAILURE(status) || !it) return static_cast<size_t>(text.countChar32());
    it->setText(text);
    size_t count = 0;
    it->first();
    while (it->next() != icu::BreakIterator::DONE) ++count;
    return count;
}

}  // namespace quorilo::stt::text
