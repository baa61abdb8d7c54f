/*
 * Joins a result's runs into its text and supplies the Linux analyser, whose queries answer false
 * or empty while calls that would have to deliver something throw engineUnavailable.
 */
#include "stt/engines/speech_analyzer_platform.h"

#include "stt/stt_error.h"

namespace quorilo::stt {

// Runs are joined with no separator, so any spacing must already be in them: "Hel" and "lo" give
// "Hello".
std::string AnalyzerResult::text() const {
    std::string out;
    for (const auto& r : runs) out += r.text;
    return out;
}

namespace {

// Linux has no speech analyser; the engine over it is never chosen here, and if
// used anyway it fails in prepare with "not available".
class UnavailableSpeechAnalyzer : public SpeechAnalyzerPlatform {
public:
    bool isTranscriberAvailable() override { return false; }
    std::vector<std::string> supportedLocales() override { return {}; }
    std::vector<std::string> installedLocales() override { return {}; }
    std::optional<std::string> supportedLocale(const std::string&) override { return std::nullopt; }
    // Throws instead of returning null, which would tell the caller that the locale's assets are
    // installed.
    std::shared_ptr<AssetInstallationRequest> assetInstallationRequest(const std::string&) override {
        throw STTError::engineUnavailable(kUnavailable);
    }
    std::unique_ptr<SpeechTranscriberSession> makeSession(const std::string&) override {
        throw STTError::engineUnavailable(kUnavailable);
    }
    AudioFileFacts openAudioFile(const std::filesystem::path&) override {
        throw STTError::engineUnavailable(kUnavailable);
    }

private:
    static constexpr const char* kUnavailable = "SpeechTranscriber not available on this device";
};

}  // namespace

std::shared_ptr<SpeechAnalyzerPlatform> systemSpeechAnalyzerPlatform() {
    // Built on the first call, which C++ makes thread-safe, then shared by all callers; the object
    // holds no mutable state.
    static const auto platform = std::make_shared<UnavailableSpeechAnalyzer>();
    return platform;
}

}  // namespace quorilo::stt
