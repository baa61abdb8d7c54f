#pragma once
// The few localisation services the AI tasks use, in one place.
#include <cstdint>
#include <string>

namespace quorilo::study::text {

std::string raw(const std::string& key);
std::string p(const std::string& key, int64_t n);
// The interface language (a locale identifier such as "en" or "de").
std::string languageCode();
// A language's name for its code in the interface language, first letter
// upper-cased; the code itself when ICU knows no name for it.
std::string languageDisplayName(const std::string& code);

}  // namespace quorilo::study::text
