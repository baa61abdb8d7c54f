#pragma once
// The engine for downloadable Whisper models, on whisper.cpp. It downloads its
// variant into the model store when missing, loads it once, transcribes 16 kHz mono
// samples with fixed decoding options and the user's vocabulary as a prompt, and
// maps whisper.cpp's segments into a Transcript. One whisper.cpp context serves one
// call at a time; operations that wait block the calling worker thread.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "stt/engines/whisper_model_files.h"
#include "stt/model_descriptor.h"
#include "stt/model_store.h"
#include "stt/transcription_engine.h"

struct whisper_context;

namespace quorilo::stt {

// One run's results in the form the mapping needs: segments in order and the
// language whisper.cpp used or detected (empty when none).
struct WhisperResult {
    // One text token of whisper.cpp with its time; a token that begins with a
    // space begins a word.
    struct TokenTiming {
        std::string text;
        float start = 0;
        float end = 0;
        float probability = 0;  // 0...1
    };
    struct Segment {
        float start = 0;  // seconds
        float end = 0;
        std::string text;
        float avgLogprob = 0;
        std::optional<std::vector<TokenTiming>> tokens;  // with word timings only
    };
    std::vector<Segment> segments;
    std::string language;
};

struct WhisperEngineOptions {
    // whisper.cpp worker threads; 0 means min(4, hardware threads), as its tools do.
    int threads = 0;
};

class WhisperEngine final : public TranscriptionEngine {
public:
    static constexpr std::string_view engineId = "whispercml";
    using Options = WhisperEngineOptions;

    WhisperEngine(ModelDescriptor model, ModelStore store, WhisperHub hub = {}, Options options = {});
    // The catalog row of the variant, else a plain descriptor named after it.
    WhisperEngine(const std::string& variant, ModelStore store, WhisperHub hub = {});
    ~WhisperEngine() override;
    WhisperEngine(const WhisperEngine&) = delete;
    WhisperEngine& operator=(const WhisperEngine&) = delete;

    EngineInfo info() const override { return info_; }
    const ModelDescriptor& model() const { return model_; }
    bool isReady() override { return loaded_.load(); }
    // Downloads the variant when it is not installed (`downloading` with fractions),
    // then reports `loading` once and loads it. Returns at once when loaded.
    void prepare(const ProgressCallback& progress = {}, std::stop_token stop = {}) override;
    Transcript transcribe(std::span<const float> samples, const STTOptions& options,
                          const ProgressCallback& progress = {}, std::stop_token stop = {}) override;
    void unload() override;

    // The prompt tokens for a vocabulary: its first 50 terms joined by ", " after
    // one space, tokenised, special tokens dropped, the last 200 kept. Needs a
    // loaded model; empty for an empty vocabulary.
    std::vector<int> promptTokens(const std::vector<std::string>& vocabulary);

    static int defaultThreadCount();
    // The variant folder holds its verified model file ("model.json" and the file
    // it names, of the recorded size). False when the engine folder cannot be had.
    static bool isInstalled(const std::string& variant, const ModelStore& store, const WhisperHub& hub = {});
    // Downloads and verifies the variant into the store; returns its folder.
    static std::filesystem::path download(const std::string& variant, const ModelStore& store, const WhisperHub& hub,
                                          const ProgressCallback& progress = {}, std::stop_token stop = {});
    // Maps one run's results into a transcript (engine id "whispercml", model id the
    // bare variant); times are kept within 0...duration.
    static Transcript transcript(const WhisperResult& result, double duration, const std::string& variant);
    // The whisper.cpp language code for a language or code ("en-US" -> "en");
    // none when whisper.cpp does not know it.
    static std::optional<std::string> whisperLanguage(std::string_view language);

private:
    void prepareLocked(const ProgressCallback& progress, std::stop_token stop);
    void unloadLocked();
    std::vector<int> promptTokensLocked(const std::vector<std::string>& vocabulary);

    EngineInfo info_;
    ModelDescriptor model_;
    ModelStore store_;
    WhisperHub hub_;
    Options options_;

    std::mutex lock_;  // one call into the context at a time
    whisper_context* ctx_ = nullptr;
    std::atomic<bool> loaded_{false};
};

}  // namespace quorilo::stt
