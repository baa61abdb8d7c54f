/*
 * Wraps one compiled ICU pattern behind calls that take and return UTF-8. Each call converts its
 * input to a normalised UTF-16 string, makes its own matcher over that string, and converts the
 * resulting pieces back. Returned text is therefore in normal form C and may differ in bytes from
 * the input even where nothing matched. The const methods change no member, so one object can
 * serve several threads.
 */
#include "study/rx.h"

#include <cstdio>
#include <cctype>
#include <cstdlib>

#include <unicode/regex.h>

#include "study/unicode_text.h"

namespace quorilo::study {

Rx::Rx(std::string_view pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
    pattern_.reset(icu::RegexPattern::compile(source, UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status) || !pattern_) {
        std::fprintf(stderr, "quorilo: bad regular expression (%s) at offset %d: %.*s\n", u_errorName(status),
                     parseError.offset, static_cast<int>(pattern.size()), pattern.data());
        std::abort();
    }
}

Rx::~Rx() = default;
// A moved-from object holds no pattern; the matching methods dereference it, so assign a new one
// before using it again.
Rx::Rx(Rx&&) noexcept = default;
Rx& Rx::operator=(Rx&&) noexcept = default;

namespace {

// A matcher per call: the compiled pattern is shared between threads, matchers are not.
std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern& p, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(p.matcher(text, status));
    if (U_FAILURE(status) || !m) std::abort();
    return m;
}

}  // namespace

// Splitting "a,,b" at "," gives "a", "" and "b"; a match at the very start or end gives an empty
// piece there.
std::vector<std::string> Rx::split(std::string_view text) const {
    const icu::UnicodeString u = utext::toUnicode(text);
    auto m = matcherFor(*pattern_, u);
    std::vector<std::string> pieces;
    // Offsets count UTF-16 units of the converted string, not bytes of the input, so they must
    // only be used on u.
    int32_t last = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status)) {
        const int32_t s = m->start(status);
        const int32_t e = m->end(status);
        if (U_FAILURE(status)) break;
        pieces.push_back(utext::toUtf8(u.tempSubStringBetween(last, s)));
        last = e;
    }
    pieces.push_back(utext::toUtf8(u.tempSubStringBetween(last, u.length())));
    return pieces;
}

// The first match found at the start has to reach the end; no longer alternative is tried. Pattern
// "a|ab" on "ab" matches "a", ends at 1 instead of 2, and gives no result.
std::optional<std::vector<std::string>> Rx::matchEntire(std::string_view text) const {
    const icu::UnicodeString u = utext::toUnicode(text);
    auto m = matcherFor(*pattern_, u);
    UErrorCode status = U_ZERO_ERROR;
    if (!m->lookingAt(status) || U_FAILURE(status)) return std::nullopt;
    if (m->end(status) != u.length() || U_FAILURE(status)) return std::nullopt;
    std::vector<std::string> groups;
    groups.push_back(utext::toUtf8(u));
    for (int32_t g = 1; g <= m->groupCount(); ++g) {
        const int32_t s = m->start(g, status);
        const int32_t e = m->end(g, status);
        // ICU reports start -1 for a group that took no part, so from the result alone it looks
        // the same as a group that matched empty text.
        groups.push_back(U_SUCCESS(status) && s >= 0 ? utext::toUtf8(u.tempSubStringBetween(s, e)) : std::string());
    }
    return groups;
}

bool Rx::contains(std::string_view text) const {
    const icu::UnicodeString u = utext::toUnicode(text);
    auto m = matcherFor(*pattern_, u);
    UErrorCode status = U_ZERO_ERROR;
    return m->find(status) && U_SUCCESS(status);
}

std::string Rx::replaceAll(std::string_view text, std::string_view replacement) const {
    const icu::UnicodeString u = utext::toUnicode(text);
    auto m = matcherFor(*pattern_, u);
    std::string out;
    int32_t last = 0;
    UErrorCode status = U_ZERO_ERROR;
    while (m->find(status) && U_SUCCESS(status)) {
        const int32_t s = m->start(status);
        const int32_t e = m->end(status);
        if (U_FAILURE(status)) break;
        out += utext::toUtf8(u.tempSubStringBetween(last, s));
        // Appended as it stands: "$1" in the replacement stays those two characters, unlike in
        // ICU's own replaceAll.
        out += replacement;
        last = e;
    }
    out += utext::toUtf8(u.tempSubStringBetween(last, u.length()));
    return out;
}

// "a b+c" becomes "a\x{20}b\+c". Letters and digits must stay bare, since a backslash would give
// some of them a meaning, as in \d or \b.
std::string Rx::escape(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        const auto uc = static_cast<unsigned char>(c);
        // ASCII punctuation and symbols may be operators; a backslash before any
        // of them means the character itself. Letters, digits and non-ASCII stay.
        if (uc < 0x80 && !std::isalnum(uc) && uc > 0x20) out += '\\';
        if (uc == ' ') {
            out += "\\x{20}";
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace quorilo::study
