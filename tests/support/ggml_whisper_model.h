#pragma once
// Writes Whisper models with random weights in whisper.cpp's ggml file format, so
// that tests and benchmarks run the real loader and real inference without any
// download. The text they produce is meaningless; the plumbing around it is real.
#include <cstdint>
#include <filesystem>

namespace quorilo::test {

struct GgmlWhisperDims {
    int32_t nVocab = 51865;  // multilingual vocabulary (special tokens included)
    int32_t nAudioCtx = 1500;
    int32_t nAudioState = 64;
    int32_t nAudioHead = 2;
    int32_t nAudioLayer = 1;
    int32_t nTextCtx = 64;  // bounds each window to 28 decoded tokens
    int32_t nTextState = 64;
    int32_t nTextHead = 2;
    int32_t nTextLayer = 1;
    int32_t nMels = 80;

    // Small enough for quick tests under the sanitizers.
    static GgmlWhisperDims small() { return {}; }
    // The shapes of the published tiny and base models.
    static GgmlWhisperDims tiny() { return {51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80}; }
    static GgmlWhisperDims base() { return {51865, 1500, 512, 8, 6, 448, 512, 8, 6, 80}; }
};

// What fills the vocabulary after every byte value and a few hundred English
// words: numbered words (" w1234"), or pieces of Chinese and Thai text, a third
// of them with a leading blank, as whisper.cpp's tokens that begin a phrase have.
enum class GgmlWhisperWords { numbered, chineseAndThai };

// Writes the model (16-bit weights) to `file`; the same seed gives the same bytes.
void writeRandomWhisperModel(const std::filesystem::path& file, const GgmlWhisperDims& dims = {},
                             uint32_t seed = 1, GgmlWhisperWords words = GgmlWhisperWords::numbered);

// Number of ordinary (non-special) tokens in the written vocabulary; every byte
// value is one of them, so any text can be tokenised.
inline constexpr int32_t kGgmlTextTokens = 50257;

}  // namespace quorilo::test
