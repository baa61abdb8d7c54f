#pragma once
// The engine over the system's speech analyser ("apple.analyzer"). It works on a
// file: the analyser reads it and delivers results, each of which becomes one
// segment; samples are first written to a temporary 16 kHz WAV file. The language
// assets are installed by the platform on first use and reported as progress.
// One engine is driven by one thread at a time.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stt/engines/speech_analyzer_platform.h"
#include "stt/transcription_engine.h"

namespace quorilo::stt {

class AppleAnalyzerEngine : public TranscriptionEngine {
public:
    static constexpr std::string_view engineId = "apple.analyzer";
    static constexpr std::chrono::milliseconds assetPollInterval{250};

    // Waits the given time or until the stop is requested (the asset poller's clock).
    using PollSleep = std::function<void(std::chrono::nanoseconds, std::stop_token)>;

    explicit AppleAnalyzerEngine(std::string_view language,
                                 std::shared_ptr<SpeechAnalyzerPlatform> platform = systemSpeechAnalyzerPlatform(),
                                 PollSleep sleep = {});

    static bool isSupported(SpeechAnalyzerPlatform& platform) { return platform.isTranscriberAvailable(); }
    static std::vector<std::string> supportedLocales(SpeechAnalyzerPlatform& platform) {
        return platform.supportedLocales();
    }
    static std::vector<std::string> installedLocales(SpeechAnalyzerPlatform& platform) {
        return platform.installedLocales();
    }
    // One transcriber result as a segment with the given id.
    static Segment segment(const AnalyzerResult& result, int64_t id);

    EngineInfo info() const override { return info_; }
    const std::string& requestedLocale() const { return requestedLocale_; }

    bool isReady() override { return locale_.has_value(); }
    // Platform errors of the asset request and installation are passed on unchanged.
    void prepare(const ProgressCallback& progress = {}, std::stop_token stop = {}) override;
    Transcript transcribe(std::span<const float> samples, const STTOptions& options,
                          const ProgressCallback& progress = {}, std::stop_token stop = {}) override;
    Transcript transcribeFile(const std::filesystem::path& file, const STTOptions& options,
                              const ProgressCallback& progress = {}, std::stop_token stop = {}) override;
    void unload() override { locale_.reset(); }

private:
    std::shared_ptr<SpeechAnalyzerPlatform> platform_;
    PollSleep sleep_;
    EngineInfo info_;
    std::string requestedLocale_;
    std::optional<std::string> locale_;
};

}  // namespace quorilo::stt
