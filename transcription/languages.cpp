/*
 * Holds the language codes on offer and turns a code into a name through ICU. The three public
 * functions differ only in the locale they pass to nameIn(), which does the lookup, the fallback
 * and the capital letter.
 */
#include "transcription/languages.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "library/localization.h"

namespace quorilo::transcription::Languages {

const std::array<std::string_view, 101> transcribe = {
    "auto", "en", "es", "fr", "de", "it", "pt", "vi", "zh", "ja", "ko", "ru", "ar", "hi", "id",  "th", "tr",
    "nl",   "pl", "sv", "uk", "cs", "ro", "hu", "el", "he", "da", "fi", "no", "ms", "fil", "bn", "ur", "fa",
    "ta",   "te", "mr", "sk", "hr", "sr", "bg", "ca", "lt", "lv", "et", "sl", "sw", "yue", "af", "am", "as",
    "az",   "ba", "be", "bo", "br", "bs", "cy", "eu", "fo", "gl", "gu", "ha", "haw", "ht", "hy", "is", "jv",
    "ka",   "kk", "km", "kn", "la", "lb", "ln", "lo", "mg", "mi", "mk", "ml", "mn", "mt", "my", "ne", "nn",
    "oc",   "pa", "ps", "sa", "sd", "si", "sn", "so", "sq", "su", "tg", "tk", "tt", "uz", "yi", "yo"};

namespace {
// ICU's name of the language code in the given locale, or the code itself when
// ICU has none; first letter uppercased (French and others write names in lower case).
std::string nameIn(std::string_view code, std::string_view localeId) {
    // A string_view need not end in a null character, which ICU's char pointer constructor needs,
    // so both arguments are copied.
    const std::string codeText(code);
    icu::Locale language(codeText.c_str());
    icu::Locale in(std::string(localeId).c_str());
    icu::UnicodeString name;
    // An empty code skips the lookup and comes back as an empty string.
    if (!language.isBogus() && !codeText.empty()) language.getDisplayLanguage(in, name);
    if (name.isEmpty()) name = icu::UnicodeString::fromUTF8(codeText);
    if (!name.isEmpty()) {
        // Works on a whole code point, which may take two UTF-16 units; "français" becomes
        // "Français".
        const UChar32 first = name.char32At(0);
        const UChar32 upper = u_toupper(first);
        if (upper != first) name.replace(0, U16_LENGTH(first), upper);
    }
    std::string out;
    name.toUTF8String(out);
    return out;
}
}  // namespace

std::string displayName(std::string_view code, std::string_view interfaceLanguage) {
    return nameIn(code, interfaceLanguage);
}

std::string displayName(std::string_view code) { return nameIn(code, library::L::languageCode()); }

// The code serves as both language and locale, so "de" is named in German.
std::string nativeName(std::string_view code) { return nameIn(code, code); }

}  // namespace quorilo::transcription::Languages
