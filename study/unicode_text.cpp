/*
 * Wraps ICU for UTF-8 callers: most functions decode to a UTF-16 icu::UnicodeString, work there
 * and encode the result back. Only toUnicode() and nfc() normalise; counting, cutting and case
 * mapping take the text in the form it arrives. Those that need cluster boundaries share one break
 * iterator per thread and load their own text into it before moving it. The last few functions
 * read the UTF-8 bytes directly.
 */
#include "study/unicode_text.h"

#include <memory>
#include <mutex>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "stt/text_util.h"

namespace quorilo::study::utext {

namespace {

const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr) std::abort();  // ICU data missing: nothing can work
    return *n;
}

// One character break iterator per thread: creating one costs far more than using it.
icu::BreakIterator& characterBreaks() {
    // An ICU break iterator holds its text and position, so two threads can't share one. It comes
    // back here still set to the previous caller's text: call setText() before next(), and keep
    // that string alive while iterating.
    thread_local std::unique_ptr<icu::BreakIterator> it = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> b(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !b) std::abort();
        return b;
    }();
    return *it;
}

bool isSpace(UChar32 c) {
    // Tab is a control character, not a space separator, hence its own test. Line feed fails both
    // tests and stays, while a no-break space counts as space.
    return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace

icu::UnicodeString toUnicode(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    const icu::Normalizer2& n = nfcNormalizer();
    UErrorCode status = U_ZERO_ERROR;
    // Text already composed, the common case for ASCII, is returned without a second string being
    // built.
    if (n.isNormalized(u, status) && U_SUCCESS(status)) return u;
    status = U_ZERO_ERROR;
    icu::UnicodeString out = n.normalize(u, status);
    // A failed normalisation falls back to the text as decoded, so callers get no error and can't
    // assume composed form in that case.
    return U_SUCCESS(status) ? out : u;
}

std::string toUtf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string nfc(std::string_view s) { return toUtf8(toUnicode(s)); }

std::size_t graphemes(std::string_view s) {
    if (s.empty()) return 0;
    bool ascii = true;
    for (char c : s) {
        // A carriage return leaves the fast path because CR LF is one cluster: "a\r\n" has 3 bytes
        // but 2 clusters.
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') {
            ascii = false;
            break;
        }
    }
    if (ascii) return s.size();  // every ASCII character but CR LF is its own cluster
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    icu::BreakIterator& it = characterBreaks();
    it.setText(u);
    std::size_t count = 0;
    // setText() leaves the iterator at 0, so the first next() gives the end of the first cluster
    // and each boundary closes exactly one.
    for (int32_t b = it.next(); b != icu::BreakIterator::DONE; b = it.next()) ++count;
    return count;
}

std::string prefixGraphemes(std::string_view s, std::size_t n) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    icu::BreakIterator& it = characterBreaks();
    it.setText(u);
    int32_t end = 0;
    // The cut stays at the last boundary reached, so n = 0 gives an empty text and an n past the
    // end gives the whole. For e, combining acute, x, y the boundaries are 2, 3 and 4; n = 2 cuts
    // at 3 and keeps the accent.
    for (std::size_t i = 0; i < n; ++i) {
        int32_t b = it.next();
        if (b == icu::BreakIterator::DONE) break;
        end = b;
    }
    return toUtf8(u.tempSubString(0, end));
}

std::string lower(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    return toUtf8(u);
}

std::string capitalise(std::string_view s) {
    if (s.empty()) return {};
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    icu::BreakIterator& it = characterBreaks();
    it.setText(u);
    // The whole first cluster is mapped, as a string, so a letter keeps its combining marks and
    // may grow: "ßa" becomes "SSa".
    int32_t first = it.next();
    if (first == icu::BreakIterator::DONE) first = u.length();
    icu::UnicodeString head = u.tempSubString(0, first);
    head.toUpper(icu::Locale::getRoot());
    return toUtf8(head) + toUtf8(u.tempSubString(first));
}

std::string trimSpaces(std::string_view s) { return stt::text::trimIf(s, isSpace); }

std::string trimSpacesAndNewlines(std::string_view s) { return stt::text::trimWhitespace(s); }

std::string trimChars(std::string_view s, std::u32string_view chars, bool alsoSpaces) {
    return stt::text::trimIf(s, [&](UChar32 c) {
        return (alsoSpaces && isSpace(c)) || chars.find(static_cast<char32_t>(c)) != std::u32string_view::npos;
    });
}

bool hasNonNumeric(std::string_view s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    const int32_t n = static_cast<int32_t>(s.size());
    // U8_NEXT moves i past the character it reads, so the loop has no step of its own.
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U8_NEXT(p, i, n, c);
        // A combining mark belongs to the character before it.
        if (U_GET_GC_MASK(c) & U_GC_M_MASK) continue;
        // Numeric is wider than decimal digits: "½" counts as a number, but the point in "3.5"
        // does not. An empty text gives false.
        if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return true;
    }
    return false;
}

bool endsWith(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a longer suffix.
    // Bytes are compared, so composed and decomposed spellings don't match; an empty suffix always
    // does.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

char32_t lastCodePoint(std::string_view s) {
    if (s.empty()) return 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = static_cast<int32_t>(s.size());
    UChar32 c;
    // U8_PREV steps back from the end over one character and yields a negative value for malformed
    // bytes, so 0 can also mean a broken ending.
    U8_PREV(p, 0, i, c);
    return c < 0 ? 0 : static_cast<char32_t>(c);
}

}  // namespace quorilo::study::utext
