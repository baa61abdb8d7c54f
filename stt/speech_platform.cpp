#include "stt/speech_platform.h"

#include <unicode/locid.h>

#include <algorithm>
#include <cctype>

namespace quorilo::stt {

namespace fs = std::filesystem;

namespace {
bool isLetters(std::string_view s, size_t min, size_t max) {
    return s.size() >= min && s.size() <= max &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
}
}  // namespace

std::vector<std::string> LinuxSpeechPlatform::recognizerOnDeviceLocales() const {
    std::vector<std::string> locales;
    std::error_code ec;
    for (fs::directory_iterator it(models_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_directory(ec)) continue;
        // Acoustic model folders are named language-region in lower case ("en-us").
        const std::string name = it->path().filename().string();
        auto dash = name.find('-');
        if (dash == std::string::npos) continue;
        std::string language = name.substr(0, dash), region = name.substr(dash + 1);
        if (!isLetters(language, 2, 3) || !isLetters(region, 2, 2)) continue;
        for (auto& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        locales.push_back(language + "-" + region);
    }
    std::sort(locales.begin(), locales.end());
    return locales;
}

std::shared_ptr<const SpeechPlatform> systemSpeechPlatform() {
    static const auto platform = std::make_shared<const LinuxSpeechPlatform>();
    return platform;
}

bool localeHasLanguage(std::string_view locale, std::string_view base) {
    if (base.empty() || locale.empty()) return false;
    icu::Locale parsed(std::string(locale).c_str());
    std::string language = parsed.getLanguage();
    if (language.empty() || language == "und" || parsed.isBogus()) return false;
    for (auto& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return language == base;
}

}  // namespace quorilo::stt
