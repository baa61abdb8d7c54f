#pragma once
// Blank handling shared by the built-in speech engines. "Blanks" are Unicode
// space separators and the tab; line breaks are not blanks.
#include <string>
#include <string_view>

namespace quorilo::stt::blank {

// Removes blanks (not line breaks) from both ends.
std::string trim(std::string_view s);

// True when the text, trimmed of blanks, ends with a sentence mark:
// ". ? !" or their ideographic / full-width forms.
bool endsSentence(std::string_view s);

}  // namespace quorilo::stt::blank
