#pragma once
// The languages a transcription can be asked for, and their names for the pickers.
#include <array>
#include <string>
#include <string_view>

namespace quorilo::transcription::Languages {

// The picker's codes in the picker's order; "auto" leaves the choice to the engine.
extern const std::array<std::string_view, 101> transcribe;

// The language's name in the interface language (L::languageCode()).
std::string displayName(std::string_view code);
// The language's name in the language whose code is interfaceLanguage.
std::string displayName(std::string_view code, std::string_view interfaceLanguage);
// The language's own name for itself.
std::string nativeName(std::string_view code);

}  // namespace quorilo::transcription::Languages
