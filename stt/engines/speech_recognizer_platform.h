#pragma once
// The on-device speech recogniser as the recogniser engine sees it: authorisation,
// one recogniser per locale, and buffer recognition requests answered through a
// result handler on a thread of the platform's choosing. On Linux it is served by
// PocketSphinx (stt/engines/pocketsphinx_platform.h); tests drive fakes.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorilo::stt {

struct RecognitionRequest {
    enum class TaskHint { unspecified, dictation, search, confirmation };

    std::vector<float> buffer;  // mono float samples of one chunk
    double sampleRate = 16000;
    bool requiresOnDeviceRecognition = false;
    bool shouldReportPartialResults = true;
    bool addsPunctuation = false;
    std::vector<std::string> contextualStrings;
    TaskHint taskHint = TaskHint::unspecified;
};

// One recognised stretch of the best transcription; times in seconds from the
// start of the request's buffer, confidence 0 to 1 (0 when unknown).
struct RecognizedSegment {
    std::string substring;
    double timestamp = 0;
    double duration = 0;
    float confidence = 0;
};

struct RecognitionResult {
    bool isFinal = false;
    std::vector<RecognizedSegment> segments;
};

struct RecognitionError {
    std::string domain;
    long code = 0;
    std::string description;
};

// Error codes with which a recogniser reports a request that held no speech.
inline constexpr long kNoSpeechErrorCode = 1110;
inline constexpr long kRetryErrorCode = 203;

// Called any number of times, from any thread, with a result, an error, or both.
using RecognitionResultHandler = std::function<void(const RecognitionResult*, const RecognitionError*)>;

// A running recognition. Dropping the last handle waits for the platform's work
// on it to end.
class RecognitionTask {
public:
    virtual ~RecognitionTask() = default;
    // Stops the recognition; the handler is then called with an error.
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    virtual bool supportsOnDeviceRecognition() const = 0;
    // Whether the recogniser can be used now.
    virtual bool isAvailable() const = 0;
    // Loads what recognition needs (a no-op where the platform loads lazily).
    // Throws STTError when the model cannot be loaded.
    virtual void load() = 0;
    virtual std::shared_ptr<RecognitionTask> recognitionTask(RecognitionRequest request,
                                                             RecognitionResultHandler handler) = 0;
};

class SpeechRecognizerPlatform {
public:
    virtual ~SpeechRecognizerPlatform() = default;
    // The current status is "authorised".
    virtual bool isAuthorized() = 0;
    // Asks for authorisation where needed and blocks for the single answer.
    virtual bool requestAuthorization() = 0;
    // Locale identifiers the recogniser knows ("en-US").
    virtual std::vector<std::string> supportedLocales() = 0;
    // A recogniser for the locale, or null when there is none.
    virtual std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) = 0;
};

// The system's recogniser: PocketSphinx with the installed models.
std::shared_ptr<SpeechRecognizerPlatform> systemSpeechRecognizerPlatform();

}  // namespace quorilo::stt
