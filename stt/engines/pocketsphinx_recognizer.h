#pragma once
// One locale's PocketSphinx decoder behind the recogniser interface. Each request
// is decoded on a thread of its own; a decoder serves one request at a time.
#include <memory>

#include "stt/engines/pocketsphinx_platform.h"
#include "stt/engines/speech_recognizer_platform.h"

namespace quorilo::stt {

// Error domain and codes of the PocketSphinx recogniser.
inline constexpr const char* kPocketSphinxErrorDomain = "PocketSphinx";
inline constexpr long kPocketSphinxCancelledCode = 301;
inline constexpr long kPocketSphinxNotLoadedCode = 1101;
inline constexpr long kPocketSphinxDecodeFailedCode = 1102;

// Samples handed to the decoder per call (0.1 s at 16 kHz): a cancellation is
// noticed between blocks, and the end of a stretch of speech is seen within one
// block, before the next stretch can begin.
inline constexpr std::size_t kPocketSphinxBlockSamples = 1600;

// A word's confidence from the decoder's posterior probability and its length
// in seconds. The posterior alone is low on real speech (a window's segments
// average 0.3 to 0.6, so a fifth of them fell under a floor of 0.3) and hardly
// lower on music; a word drawn out past 0.4 s, which speech seldom has and
// music's held notes make of most words, tells them apart. So the square root
// of the posterior, scaled down by the square of how far the word outlasts
// 0.4 s: on the real-speech set and spoken prompts nearly every segment stays
// above 0.3, on music about two thirds fall under it. Noise and silence give
// the decoder no words at all. NaN counts as 0.
float pocketSphinxConfidence(double posterior, double seconds);

class PocketSphinxRecognizer : public SpeechRecognizer {
public:
    explicit PocketSphinxRecognizer(PocketSphinxModel model);
    ~PocketSphinxRecognizer() override;

    bool supportsOnDeviceRecognition() const override { return true; }
    bool isAvailable() const override;
    // Loads the decoder once; throws STTError::engineUnavailable when it cannot.
    void load() override;
    std::shared_ptr<RecognitionTask> recognitionTask(RecognitionRequest request,
                                                     RecognitionResultHandler handler) override;

    struct Decoder;

private:
    PocketSphinxModel model_;
    std::shared_ptr<Decoder> decoder_;
};

}  // namespace quorilo::stt
