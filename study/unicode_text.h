#pragma once
// Unicode text helpers of the study heuristics. Texts are UTF-8; lengths count
// user-perceived characters (extended grapheme clusters), and case mapping is
// the locale-independent Unicode default.
#include <cstddef>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

namespace quorilo::study::utext {

// UTF-8 -> ICU text in normal form C (transcripts from different engines may
// carry decomposed Vietnamese letters, which the patterns spell composed).
icu::UnicodeString toUnicode(std::string_view s);
std::string toUtf8(const icu::UnicodeString& s);
std::string nfc(std::string_view s);

// Number of extended grapheme clusters.
std::size_t graphemes(std::string_view s);
// The first n grapheme clusters.
std::string prefixGraphemes(std::string_view s, std::size_t n);

std::string lower(std::string_view s);
// Upper-cases the first character (which may become several), rest unchanged.
std::string capitalise(std::string_view s);

// Trims spaces and tabs (Unicode space separators and U+0009).
std::string trimSpaces(std::string_view s);
// Trims white space and line breaks.
std::string trimSpacesAndNewlines(std::string_view s);
// Trims the given code points (UTF-8 text of single characters) from both ends.
std::string trimChars(std::string_view s, std::u32string_view chars, bool alsoSpaces);

// True when some character is not numeric (so "2024" is false, "mp3" true).
bool hasNonNumeric(std::string_view s);

bool endsWith(std::string_view s, std::string_view suffix);
// The last code point, or 0 for an empty text.
char32_t lastCodePoint(std::string_view s);

}  // namespace quorilo::study::utext
