/*
 * Builds the speech engine that comes with the system and describes it to the model list. The
 * makers only hold functions, so no engine object exists until best() calls the one it picked from
 * the platform's answers. The short best() feeds the long one with the real platform and the
 * makers from system(). The catalogue is fixed data that plays no part in that choice.
 */
#include "stt/builtin_engines.h"

#include "stt/engines/apple_analyzer_engine.h"
#include "stt/engines/apple_speech_engine.h"

namespace quorilo::stt {

BuiltinEngineMakers BuiltinEngineMakers::system() {
    BuiltinEngineMakers makers;
    // Each built-in engine sets its maker here.
    makers.speech = [](const std::string& language) { return std::make_shared<AppleSpeechEngine>(language); };
    makers.analyzer = [](const std::string& language) { return std::make_shared<AppleAnalyzerEngine>(language); };
    return makers;
}

namespace AppleEngines {

const std::vector<ModelDescriptor>& catalog() {
    using Tier = ModelDescriptor::Tier;
    using MC = DeviceProfile::MemoryClass;
    // A function-local static is built once, thread-safely.
    static const std::vector<ModelDescriptor> rows{
        ModelDescriptor{std::string(analyzerEngineId), "system", "Apple SpeechAnalyzer", 0, std::nullopt,
                        Tier::accurate, Tier::best, MC::low,
                        "iOS 26+. Language assets downloaded by the OS. No Vietnamese as of iOS 27.2."},
        ModelDescriptor{std::string(speechEngineId), "system", std::string(speechDisplayName), 0, std::nullopt,
                        Tier::fast, Tier::accurate, MC::low,
                        "Installed with the system's PocketSphinx packages. English (US) only; nothing to "
                        "download. 55 s chunks."},
    };
    return rows;
}

std::shared_ptr<TranscriptionEngine> best(const std::string& language, const SpeechPlatform& platform,
                                          const BuiltinEngineMakers& makers) {
    // Both platform answers must be true for the analyser. The reference points into makers, which
    // has to outlive the call.
    const BuiltinEngineMaker& maker =
        platform.analyzerSupported() && platform.analyzerAvailable() ? makers.analyzer : makers.speech;
    // Calling an empty std::function would throw, so an unset maker gives null; the other engine's
    // maker is not tried instead.
    return maker ? maker(language) : nullptr;
}

std::shared_ptr<TranscriptionEngine> best(const std::string& language) {
    return best(language, *systemSpeechPlatform(), BuiltinEngineMakers::system());
}

}  // namespace AppleEngines

}  // namespace quorilo::stt
