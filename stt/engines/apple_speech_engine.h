#pragma once
// The engine over the system's on-device speech recogniser ("apple.speech"):
// the samples are cut into chunks of chunkSeconds, each chunk is one buffer
// request, word times are shifted by the chunk's start, and all words are
// grouped into segments at the end. It never detects the language, never
// translates and never finds speakers. One engine is driven by one thread at a time.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stt/engines/speech_recognizer_platform.h"
#include "stt/transcription_engine.h"

namespace quorilo::stt {

class AppleSpeechEngine : public TranscriptionEngine {
public:
    static constexpr std::string_view engineId = "apple.speech";
    static constexpr double defaultChunkSeconds = 55.0;
    static constexpr std::size_t maxContextualStrings = 100;

    explicit AppleSpeechEngine(std::string_view language,
                               std::shared_ptr<SpeechRecognizerPlatform> platform = systemSpeechRecognizerPlatform());

    // Locales the recogniser knows and can recognise on the device, sorted.
    static std::vector<std::string> onDeviceLocales(SpeechRecognizerPlatform& platform);
    static std::vector<std::string> onDeviceLocales() { return onDeviceLocales(*systemSpeechRecognizerPlatform()); }
    // True when speech recognition is authorised (asks only when not yet authorised).
    static bool requestAuthorization(SpeechRecognizerPlatform& platform);

    EngineInfo info() const override { return info_; }
    const std::string& locale() const { return locale_; }
    double chunkSeconds() const { return chunkSeconds_; }
    // A positive, finite length of at least one sample; throws std::invalid_argument otherwise.
    void setChunkSeconds(double seconds);

    bool isReady() override;
    void prepare(const ProgressCallback& progress = {}, std::stop_token stop = {}) override;
    // Throws CancellationError when stopped, STTError otherwise.
    Transcript transcribe(std::span<const float> samples, const STTOptions& options,
                          const ProgressCallback& progress = {}, std::stop_token stop = {}) override;
    void unload() override;

private:
    std::vector<Word> recognize(std::span<const float> slice, SpeechRecognizer& recognizer,
                                const STTOptions& options, std::stop_token stop);

    std::shared_ptr<SpeechRecognizerPlatform> platform_;
    EngineInfo info_;
    std::string locale_;
    std::shared_ptr<SpeechRecognizer> recognizer_;
    double chunkSeconds_ = defaultChunkSeconds;
};

}  // namespace quorilo::stt
