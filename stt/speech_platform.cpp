/*
 * Answers questions about the system's speech support by forwarding them: analyser questions go to
 * AppleAnalyzerEngine, recogniser locales to AppleSpeechEngine with a PocketSphinx platform built
 * for that one call.
 */
#include "stt/speech_platform.h"

#include <unicode/locid.h>

#include <algorithm>
#include <cctype>

#include "stt/engines/apple_analyzer_engine.h"
#include "stt/engines/apple_speech_engine.h"
#include "stt/engines/pocketsphinx_platform.h"

namespace quorilo::stt {

namespace fs = std::filesystem;

fs::path LinuxSpeechPlatform::defaultPocketsphinxModels() { return defaultPocketSphinxModelRoot(); }

bool LinuxSpeechPlatform::analyzerAvailable() const {
    return AppleAnalyzerEngine::isSupported(*systemSpeechAnalyzerPlatform());
}

std::vector<std::string> LinuxSpeechPlatform::analyzerLocales() const {
    return AppleAnalyzerEngine::supportedLocales(*systemSpeechAnalyzerPlatform());
}

std::vector<std::string> LinuxSpeechPlatform::recognizerOnDeviceLocales() const {
    PocketSphinxPlatform recognizer(models_);
    return AppleSpeechEngine::onDeviceLocales(recognizer);
}

std::shared_ptr<const SpeechPlatform> systemSpeechPlatform() {
    // The static is built on the first call, once even with concurrent callers, and later calls
    // share the same object.
    static const auto platform = std::make_shared<const LinuxSpeechPlatform>();
    return platform;
}

bool localeHasLanguage(std::string_view locale, std::string_view base) {
    if (base.empty() || locale.empty()) return false;
    icu::Locale parsed(std::string(locale).c_str());
    std::string language = parsed.getLanguage();
    if (language.empty() || language == "und" || parsed.isBogus()) return false;
    for (auto& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only the locale's side was lower-cased, so base must already be lower case: "en-US" matches
    // "en" but not "EN".
    return language == base;
}

}  // namespace quorilo::stt
