#pragma once
// Small UTF-8 text helpers shared across the program.
#include <string>
#include <string_view>

namespace quorilo::stt::text {

// Removes Unicode white space and line breaks from both ends.
std::string trimWhitespace(std::string_view s);
// Removes blanks (Unicode space separators and tabs) from both ends, keeping line breaks.
std::string trimBlanks(std::string_view s);
// The number of user-perceived characters (extended grapheme clusters) of UTF-8 text.
size_t graphemeCount(std::string_view s);

}  // namespace quorilo::stt::text
