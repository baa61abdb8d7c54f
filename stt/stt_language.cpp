/*
 * Turns a language code into a bare base code, a readable name from ICU or a full locale from a
 * small table. The last two look things up by the base code. Both hand the caller's code back
 * unchanged when nothing is found.
 */
#include "stt/stt_language.h"

#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace quorilo::stt::STTLanguage {

std::string base(std::string_view code) {
    std::string piece;
    for (char c : code) {
        if (c == '-' || c == '_') {
            // Leading separators are skipped, and the first one after some text ends the piece:
            // "_EN-us" gives "en".
            if (!piece.empty()) break;
            continue;
        }
        piece += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    }
    return piece;
}

std::string displayName(std::string_view code, std::string_view localeId) {
    const std::string b = base(code);
    if (b.empty()) return std::string(code);
    icu::Locale language(b.c_str());
    icu::Locale display(std::string(localeId).c_str());
    icu::UnicodeString name;
    language.getDisplayLanguage(display, name);
    std::string out;
    name.toUTF8String(out);
    // ICU echoes the code back when it has no name for it.
    if (out.empty() || out == b) return std::string(code);
    return out;
}

std::string localeFor(std::string_view code) {
    // A code with a separator counts as a complete locale, so "en-GB" stays as it is, while "EN"
    // goes through base() and becomes "en-US".
    if (code.find_first_of("-_") != std::string_view::npos) return std::string(code);
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> defaults{{
        {"vi", "vi-VN"}, {"en", "en-US"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"zh", "zh-CN"},
        {"fr", "fr-FR"}, {"de", "de-DE"}, {"es", "es-ES"}, {"th", "th-TH"}, {"id", "id-ID"},
        {"pt", "pt-BR"}, {"it", "it-IT"}, {"ru", "ru-RU"},
    }};
    const std::string b = base(code);
    for (const auto& [k, v] : defaults)
        if (k == b) return std::string(v);
    return std::string(code);
}

}  // namespace quorilo::stt::STTLanguage
