#pragma once
// Text operations of the note list, on ICU: caseless containment that keeps
// accents significant, the file-browser title order, and previews cut at
// user-perceived characters.
#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace quorilo::library::text {

// The canonical caseless form of a text (NFD of the case-folded NFD), in which
// containment ignores case and treats canonically equivalent sequences alike.
std::u16string searchFold(std::string_view utf8);

// True when needle occurs in haystack (both from searchFold) without ending in
// the middle of a character: "e" is not found in "é", "é" is found in "é".
bool containsFolded(const std::u16string& haystack, const std::u16string& needle);

// Removes white space other than line breaks from both ends.
std::string trimSpacesAndTabs(std::string_view s);

// The first n user-perceived characters (grapheme clusters); the whole text when shorter.
std::string firstGraphemes(std::string_view utf8, size_t n);

// The longest start of the text that ends at a grapheme boundary and takes at
// most maxBytes bytes of UTF-8 (file names are limited in bytes, not characters).
std::string graphemesWithinBytes(std::string_view utf8, size_t maxBytes);

// Title order: letters without regard to case, runs of digits by value, in the
// given locale's collation.
class TitleCollator {
public:
    explicit TitleCollator(const std::string& locale);
    ~TitleCollator();
    TitleCollator(const TitleCollator&) = delete;
    TitleCollator& operator=(const TitleCollator&) = delete;
    // A byte string whose plain comparison gives the title order.
    std::string sortKey(std::string_view utf8) const;

private:
    std::unique_ptr<icu::Collator> collator_;
};

}  // namespace quorilo::library::text
