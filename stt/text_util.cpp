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
