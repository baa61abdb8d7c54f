/*
 * Forwards text lookups to the library's localisation and asks ICU for language names, written in
 * the current interface language.
 */
#include "study/localization_seam.h"

#include <unicode/locid.h>

#include "library/localization.h"
#include "study/unicode_text.h"

namespace quorilo::study::text {

std::string raw(const std::string& key) { return library::L::raw(key); }
std::string p(const std::string& key, int64_t n) { return library::L::p(key, n); }
std::string languageCode() { return library::L::languageCode(); }

std::string languageDisplayName(const std::string& code) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale language = icu::Locale::forLanguageTag(code, status);
    // An empty or invalid code is handed back unchanged.
    if (U_FAILURE(status) || code.empty()) return code;
    status = U_ZERO_ERROR;
    icu::Locale display = icu::Locale::forLanguageTag(languageCode(), status);
    // An interface code that is no valid language tag falls back to English names.
    if (U_FAILURE(status)) display = icu::Locale::getEnglish();
    icu::UnicodeString name;
    language.getDisplayName(display, name);
    const std::string out = utext::toUtf8(name);
    if (out.empty() || out == code) return code;
    // Some languages write their names in lower case: "fr" in a French interface gives "français",
    // returned as "Français".
    return utext::capitalise(out);
}

}  // namespace quorilo::study::text
