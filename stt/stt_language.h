#pragma once
// Language-code helpers. Locales are ICU locale identifiers.
#include <string>
#include <string_view>

namespace quorilo::stt::STTLanguage {

// Lower-cased first piece of the code split at "-" and "_"; "" when none.
std::string base(std::string_view code);
// Name of the code's base language in the language of the locale; the code
// itself when the locale data has no name for it.
std::string displayName(std::string_view code, std::string_view localeId);
// The locale an on-device speech engine uses for the code.
std::string localeFor(std::string_view code);

}  // namespace quorilo::stt::STTLanguage
