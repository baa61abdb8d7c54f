#pragma once
// The system's speech analyser with its transcriber module, as the analyser
// engine sees it: availability, locale lists, language assets installed on
// request, and file analysis delivering a stream of results. Linux has no such
// service: systemSpeechAnalyzerPlatform() reports it unavailable. Tests drive fakes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace quorilo::stt {

// Seconds; a start or duration that is not finite marks an invalid time.
struct AnalyzerTimeRange {
    double start = 0;
    double duration = 0;
};

// One run of a result's attributed text.
struct AnalyzerRun {
    std::string text;
    std::optional<double> confidence;
    std::optional<AnalyzerTimeRange> timeRange;
};

struct AnalyzerResult {
    std::vector<AnalyzerRun> runs;  // the result's text, run by run
    AnalyzerTimeRange range;
    std::string text() const;
};

// Download and installation of the language assets of one transcriber.
class AssetInstallationRequest {
public:
    virtual ~AssetInstallationRequest() = default;
    // 0 to 1; may be read at any time from any thread.
    virtual double fractionCompleted() = 0;
    // Blocks until installed; throws on failure.
    virtual void downloadAndInstall(std::stop_token stop) = 0;
};

// One transcriber module with an analyser over it, for one file analysis.
class SpeechTranscriberSession {
public:
    virtual ~SpeechTranscriberSession() = default;
    // The next result; none when the sequence has ended or the stop was requested.
    // Throws when the sequence ends with an error. Read by one thread while
    // another runs the analysis.
    virtual std::optional<AnalyzerResult> nextResult(std::stop_token stop) = 0;
    // Reads the whole file into the analyser; the time of its last sample, or none.
    virtual std::optional<double> analyzeSequence(const std::filesystem::path& file, std::stop_token stop) = 0;
    // End the analysis after the given time, or at once; the result sequence then ends.
    virtual void finalizeAndFinish(double through) = 0;
    virtual void cancelAndFinishNow() = 0;
};

struct AudioFileFacts {
    int64_t length = 0;  // frames
    double sampleRate = 0;
};

class SpeechAnalyzerPlatform {
public:
    virtual ~SpeechAnalyzerPlatform() = default;
    virtual bool isTranscriberAvailable() = 0;
    virtual std::vector<std::string> supportedLocales() = 0;
    virtual std::vector<std::string> installedLocales() = 0;
    virtual std::optional<std::string> supportedLocale(const std::string& equivalentTo) = 0;
    // Null when the locale's assets are installed. May throw.
    virtual std::shared_ptr<AssetInstallationRequest> assetInstallationRequest(const std::string& locale) = 0;
    // A transcriber (audio time ranges and confidences on every run) and an analyser over it.
    virtual std::unique_ptr<SpeechTranscriberSession> makeSession(const std::string& locale) = 0;
    // Opens an audio file for reading; throws with the platform's description.
    virtual AudioFileFacts openAudioFile(const std::filesystem::path& file) = 0;
};

// This system's analyser: none (every query says unavailable or empty).
std::shared_ptr<SpeechAnalyzerPlatform> systemSpeechAnalyzerPlatform();

}  // namespace quorilo::stt
