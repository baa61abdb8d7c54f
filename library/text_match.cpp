/*
 * Turns UTF-8 into ICU strings to fold, search, trim, cut and order text. Searching takes two
 * steps: both texts go through searchFold, then containsFolded compares the UTF-16 results. The
 * cutting functions walk ICU's character boundaries, and TitleCollator turns titles into byte keys
 * that can be compared without ICU.
 */
#include "library/text_match.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <stdexcept>

#include "stt/text_util.h"

namespace quorilo::library::text {

namespace {
// ICU owns this shared instance; it must not be deleted.
const icu::Normalizer2& nfd() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !n) throw std::runtime_error("ICU NFD normaliser unavailable");
    return *n;
}

std::u16string toU16(const icu::UnicodeString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.getBuffer()), static_cast<size_t>(s.length()));
}

bool isLineBreak(UChar32 c) {
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}
}  // namespace

// Folding a decomposed text leaves accents as separate marks: "É", in one code point or two,
// becomes "e" followed by U+0301.
std::u16string searchFold(std::string_view utf8) {
    const auto& n = nfd();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    if (!n.isNormalized(s, status)) s = n.normalize(s, status);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    // Case folding can undo the normal form, so it is checked and restored once more.
    status = U_ZERO_ERROR;
    if (!n.isNormalized(s, status)) s = n.normalize(s, status);
    if (U_FAILURE(status)) return {};
    return toU16(s);
}

// Both arguments must be folded already. Looking for "e" in "ée", the hit at 0 is followed by
// U+0301 and rejected; the search goes on from 1, finds the "e" at 2, which ends the text, and
// returns true. An empty needle matches any text.
bool containsFolded(const std::u16string& hay, const std::u16string& needle) {
    if (needle.empty()) return true;
    size_t pos = 0;
    while ((pos = hay.find(needle, pos)) != std::u16string::npos) {
        size_t end = pos + needle.size();
        if (end >= hay.size()) return true;
        UChar32 next;
        int32_t i = static_cast<int32_t>(end);
        // Reads a whole code point, since a combining mark outside the basic plane takes two
        // UTF-16 units.
        U16_NEXT(hay.data(), i, static_cast<int32_t>(hay.size()), next);
        // A following combining mark belongs to the last matched character.
        if (!u_hasBinaryProperty(next, UCHAR_GRAPHEME_EXTEND)) return true;
        ++pos;
    }
    return false;
}

// Covers Unicode white space, not just the two characters of the name: a no-break space is
// removed, a U+2028 line separator stays.
std::string trimSpacesAndTabs(std::string_view s) {
    auto isBlank = [](UChar32 c) { return c >= 0 && u_isUWhiteSpace(c) && !isLineBreak(c); };
    return stt::text::trimIf(s, isBlank);
}

std::string firstGraphemes(std::string_view utf8, size_t count) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // A grapheme takes at least one UTF-16 unit, so a text with no more units than count can't
    // have too many graphemes, and the iterator is spared.
    if (static_cast<size_t>(s.length()) <= count) {
        std::string out;
        return s.toUTF8String(out);
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string out;
    if (U_FAILURE(status)) return s.tempSubString(0, static_cast<int32_t>(count)).toUTF8String(out);
    it->setText(s);
    // cut moves to the end of one cluster per step. For "e" + U+0301 + "a" and a count of 1 it
    // becomes 2, keeping the accent with its letter. A text that runs out early is returned whole.
    int32_t cut = it->first();
    for (size_t i = 0; i < count; ++i) {
        int32_t next = it->next();
        if (next == icu::BreakIterator::DONE) break;
        cut = next;
    }
    return s.tempSubString(0, cut).toUTF8String(out);
}

// Whole clusters are added while they fit. "aé€" takes 1 + 2 + 3 bytes, so with a limit of 4 the
// result is "aé". If the first cluster is already too long, the result is empty.
std::string graphemesWithinBytes(std::string_view utf8, size_t maxBytes) {
    if (utf8.size() <= maxBytes) return std::string(utf8);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string best;
    if (U_FAILURE(status)) return best;
    it->setText(s);
    for (int32_t start = it->first(), end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        std::string cluster;
        s.tempSubString(start, end - start).toUTF8String(cluster);
        if (best.size() + cluster.size() > maxBytes) break;
        best += cluster;
    }
    return best;
}

// A locale for which ICU gives no collator falls back to the root order; the constructor throws
// only when that is missing too.
TitleCollator::TitleCollator(const std::string& locale) {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::createCanonical(locale.c_str()), status));
    if (U_FAILURE(status) || !collator_) {
        status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    }
    if (!collator_) throw std::runtime_error("ICU collator unavailable");
    // Case is not significant; accents still order (as the file browser does).
    collator_->setStrength(icu::Collator::SECONDARY);
    status = U_ZERO_ERROR;
    // Digit runs compare by value, so "Note 2" comes before "Note 10".
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
}

TitleCollator::~TitleCollator() = default;

// getSortKey returns the length it needs even when the buffer is too small. Most of the work is
// thus one call with 64 bytes, and a longer key, say 90, takes a second call after resizing. Keys
// compare meaningfully only when they come from collators with the same locale and settings.
std::string TitleCollator::sortKey(std::string_view utf8) const {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    std::string key(64, '\0');
    int32_t need = collator_->getSortKey(s, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
    if (need > static_cast<int32_t>(key.size())) {
        key.resize(static_cast<size_t>(need));
        need = collator_->getSortKey(s, reinterpret_cast<uint8_t*>(key.data()), need);
    }
    // Cuts off the unused buffer; the length from ICU includes the key's closing zero byte.
    key.resize(need > 0 ? static_cast<size_t>(need) : 0);
    return key;
}

}  // namespace quorilo::library::text
