/*
 * Builds a ggml model file front to back through one Writer: magic number, dimensions, mel filter
 * bank, vocabulary, then the tensor records. The leading sections carry no tags, so a reader finds
 * them by position and the order of the writes is the format. The random tensors all draw from the
 * Writer's one generator, so adding, removing or reordering them changes the values of later ones
 * for the same seed. Write errors stay latched in the stream and surface in the closing finish
 * call.
 */
#include "support/ggml_whisper_model.h"

#include <unicode/utf8.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorilo::test {

namespace {

// Goes out as a native integer, so on a little-endian machine the file starts with the bytes 6c 6d
// 67 67.
constexpr uint32_t kMagic = 0x67676d6c;  // "ggml"
constexpr int32_t kTypeF32 = 0;
constexpr int32_t kTypeF16 = 1;
// Describes the file as a whole and sits among the dimensions; the two type constants above mark
// single tensors.
constexpr int32_t kFtypeMostlyF16 = 1;
constexpr int32_t kFftBins = 201;  // WHISPER_N_FFT / 2 + 1

// Repacks the bits of a float as a half float: sign to bit 15, exponent rebiased from 127 to 15,
// top ten mantissa bits kept. For 1.0f the bits are 0x3f800000, the exponent comes to 15 and the
// result is 0x3c00.
uint16_t toHalf(float value) {
    uint32_t f;
    std::memcpy(&f, &value, sizeof f);
    const uint32_t sign = (f >> 16) & 0x8000u;
    const int32_t exponent = static_cast<int32_t>((f >> 23) & 0xffu) - 127 + 15;
    uint32_t mantissa = f & 0x7fffffu;
    // Zero or less here means a magnitude below 2^-14, about 0.00006; the sign bit survives,
    // giving a signed zero.
    if (exponent <= 0) return static_cast<uint16_t>(sign);  // tiny values flush to zero
    // Magnitudes from 65536 up have no exponent left in a half float and become infinity.
    if (exponent >= 31) return static_cast<uint16_t>(sign | 0x7c00u);
    uint32_t half = sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
    // Bit 12 is the highest of the thirteen dropped bits. With exponent 15 and all mantissa bits
    // set, 0x3fff becomes 0x4000, which is 2.0.
    if (mantissa & 0x1000u) ++half;  // round half up; carries into the exponent correctly
    return static_cast<uint16_t>(half);
}

// Owns the output stream and the random state. A failed write is not reported where it happens:
// the stream keeps its error state, later writes do nothing, and finish turns that into an
// exception.
class Writer {
public:
    Writer(const std::filesystem::path& file, uint32_t seed) : out_(file, std::ios::binary | std::ios::trunc), rng_(seed) {
        if (!out_) throw std::runtime_error("cannot write " + file.string());
    }

    // Writes the value's own bytes in host order, so T decides the width of the field; callers
    // name it explicitly to pin the format.
    template <typename T>
    void put(T value) {
        out_.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // Adds neither length nor terminator, so the length has to be written beforehand.
    void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

    // One tensor record: dims, name length, type, shape (innermost first), name, data.
    void header(const std::string& name, int32_t type, std::vector<int32_t> shape) {
        put<int32_t>(static_cast<int32_t>(shape.size()));
        put<int32_t>(static_cast<int32_t>(name.size()));
        put<int32_t>(type);
        for (int32_t n : shape) put<int32_t>(n);
        bytes(name);
    }

    // The scale is the standard deviation of the values, since the draws are standard normal. The
    // data follows its header directly and must hold exactly as many elements as the shape
    // announces.
    void randomF16(const std::string& name, std::vector<int32_t> shape, float scale) {
        header(name, kTypeF16, shape);
        std::vector<uint16_t> data(count(shape));
        for (auto& v : data) v = toHalf(normal_(rng_) * scale);
        out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 2));
    }

    void randomF32(const std::string& name, std::vector<int32_t> shape, float scale) {
        header(name, kTypeF32, shape);
        std::vector<float> data(count(shape));
        for (auto& v : data) v = normal_(rng_) * scale;
        out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 4));
    }

    void constantF32(const std::string& name, std::vector<int32_t> shape, float value) {
        header(name, kTypeF32, shape);
        std::vector<float> data(count(shape), value);
        out_.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size() * 4));
    }

    // Flushing first pushes buffered bytes out, so an error such as a full disk shows up in the
    // check instead of being lost when the stream is destroyed.
    void finish() {
        out_.flush();
        if (!out_) throw std::runtime_error("writing the model failed");
    }

private:
    // Widens each dimension before multiplying, so large tensors do not overflow 32 bits. {64,
    // 51865} gives 3319360; an empty shape gives 1.
    static size_t count(const std::vector<int32_t>& shape) {
        size_t n = 1;
        for (int32_t d : shape) n *= static_cast<size_t>(d);
        return n;
    }

    std::ofstream out_;
    std::mt19937 rng_;
    // Kept as a member because a normal distribution may hold a spare value between draws, which
    // then carries over to the next tensor.
    std::normal_distribution<float> normal_{0.0f, 1.0f};
};

// Triangular filters spread evenly on the mel scale over 0-8 kHz.
std::vector<float> melFilters(int32_t nMels) {
    auto mel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    auto hz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    // Filter m rises from edge m to a peak at m + 1 and falls to m + 2, so neighbours overlap and
    // 80 filters need 82 edges.
    std::vector<double> edges(static_cast<size_t>(nMels) + 2);
    for (size_t i = 0; i < edges.size(); ++i) edges[i] = hz(mel(8000.0) * static_cast<double>(i) / (nMels + 1));
    std::vector<float> out(static_cast<size_t>(nMels) * kFftBins, 0.0f);
    for (int32_t m = 0; m < nMels; ++m) {
        for (int32_t k = 0; k < kFftBins; ++k) {
            // Bins lie 40 Hz apart, from 0 at k = 0 to 8000 at k = 200.
            double f = 8000.0 * k / (kFftBins - 1);
            double lo = edges[m], mid = edges[m + 1], hi = edges[m + 2];
            double w = 0.0;
            if (f > lo && f <= mid) w = (f - lo) / (mid - lo);
            else if (f > mid && f < hi) w = (hi - f) / (hi - mid);
            // Stored as one row of 201 bins per filter. Dividing by half the base width gives
            // every triangle the same area, so wide high-frequency filters peak lower than narrow
            // ones; the 100 scales them all alike.
            out[static_cast<size_t>(m) * kFftBins + k] = static_cast<float>(w * 2.0 / (hi - lo) * 100.0);
        }
    }
    return out;
}

// Pieces of one to three characters of Chinese and Thai text.
std::vector<std::string> unspacedPieces() {
    const std::string text = "我们今天讨论项目的进度大家都同意下周完成所有的测试然后我们会准备发布的文档"
                             "สวัสดีครับวันนี้เราจะพูดถึงแผนงานของโครงการขอบคุณทุกคนที่มาประชุมวันนี้";
    std::vector<std::string> pieces;
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<int32_t>(text.size());
    // The piece length cycles 1, 2, 3, 1 and so on; the last piece is shorter if the text runs
    // out.
    for (int32_t at = 0, length = 1; at < n; length = length % 3 + 1) {
        const int32_t from = at;
        // Moves `at` past one whole UTF-8 character, so a cut never falls inside a multi-byte
        // sequence.
        for (int k = 0; k < length && at < n; ++k) U8_FWD_1(p, at, n);
        pieces.push_back(text.substr(static_cast<size_t>(from), static_cast<size_t>(at - from)));
    }
    return pieces;
}

// Every byte value, a few hundred real words (with and without a leading space)
// and filler words up to the size of Whisper's text vocabulary.
std::vector<std::string> vocabulary(GgmlWhisperWords fillers) {
    static const char* words[] = {
        "the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "hello", "world", "meeting", "notes",
        "today", "we", "will", "talk", "about", "plan", "and", "of", "to", "in", "is", "it", "that", "for", "on",
        "with", "as", "was", "at", "by", "this", "be", "are", "from", "or", "have", "an", "they", "which", "one",
        "you", "were", "all", "there", "when", "up", "use", "your", "how", "said", "each", "she", "do", "time",
        "if", "way", "many", "then", "them", "would", "write", "like", "so", "these", "her", "long", "make",
        "thing", "see", "him", "two", "has", "look", "more", "day", "could", "go", "come", "did", "number",
        "sound", "no", "most", "people", "my", "water", "than", "call", "first", "who", "may", "down", "side",
        "been", "now", "find", "any", "new", "work", "part", "take", "get", "place", "made", "live", "where",
        "after", "back", "little", "only", "round", "man", "year", "came", "show", "every", "good", "me", "give",
        "our", "under", "name", "very", "through", "just", "form", "sentence", "great", "think", "say", "help",
        "low", "line", "differ", "turn", "cause", "much", "mean", "before", "move", "right", "boy", "old",
        "too", "same", "tell", "does", "set", "three", "want", "air", "well", "also", "play", "small", "end",
        "put", "home", "read", "hand", "port", "large", "spell", "add", "even", "land", "here", "must", "big",
        "high", "such", "follow", "act", "why", "ask", "men", "change", "went", "light", "kind", "off", "need",
        "house", "picture", "try", "us", "again", "animal", "point", "mother", "near", "build", "self", "earth",
        "father", "head", "stand", "own", "page", "should", "country", "found", "answer", "school", "grow",
        "study", "still", "learn", "plant", "cover", "food", "sun", "four", "between", "state", "keep", "eye",
        "never", "last", "let", "thought", "city", "tree", "cross", "farm", "hard", "start", "might", "story",
        "saw", "far", "sea", "draw", "left", "late", "run", "don't", "while", "press", "close", "night", "real",
        "life", "few", "north", "open", "seem", "together", "next", "white", "children", "begin", "got", "walk",
        "example", "ease", "paper", "group", "always", "music", "those", "both", "mark", "often", "letter",
        "until", "mile", "river", "car", "feet", "care", "second", "book", "carry", "took", "science", "eat",
        "room", "friend", "began", "idea", "fish", "mountain", "stop", "once", "base", "hear", "horse", "cut",
        "sure", "watch", "color", "face", "wood", "main", "enough", "plain", "girl", "usual", "young", "ready",
        "above", "ever", "red", "list", "though", "feel", ".", ",", "?", "!"};
    std::vector<std::string> vocab;
    vocab.reserve(kGgmlTextTokens);
    // These come first, so the id of a single-byte token equals the byte's value.
    for (int b = 0; b < 256; ++b) vocab.emplace_back(1, static_cast<char>(b));
    for (const char* w : words) {
        // A one-character entry such as "." is already among the byte tokens, so only its spaced
        // form is added.
        if (std::strlen(w) > 1) vocab.emplace_back(w);
        vocab.emplace_back(std::string(" ") + w);
    }
    const std::vector<std::string> pieces =
        fillers == GgmlWhisperWords::chineseAndThai ? unspacedPieces() : std::vector<std::string>{};
    // Here i is the id of the token being added, while k counts fillers from zero. A numbered
    // filler spells its own id, which keeps those tokens distinct.
    for (int i = static_cast<int>(vocab.size()), k = 0; i < kGgmlTextTokens; ++i, ++k) {
        if (pieces.empty()) {
            vocab.push_back(" w" + std::to_string(i));
        } else {
            // A round is one pass through all the pieces. Rounds 0, 3, 6 and so on get the leading
            // blank, the two between do not, so texts repeat under different ids.
            const size_t round = static_cast<size_t>(k) / pieces.size();
            vocab.push_back((round % 3 == 0 ? " " : "") + pieces[static_cast<size_t>(k) % pieces.size()]);
        }
    }
    return vocab;
}

}  // namespace

void writeRandomWhisperModel(const std::filesystem::path& file, const GgmlWhisperDims& d, uint32_t seed,
                             GgmlWhisperWords words) {
    Writer w(file, seed);
    w.put<uint32_t>(kMagic);
    // Positional fields: this order, with the weight type last, must stay as it is.
    for (int32_t v : {d.nVocab, d.nAudioCtx, d.nAudioState, d.nAudioHead, d.nAudioLayer, d.nTextCtx, d.nTextState,
                      d.nTextHead, d.nTextLayer, d.nMels, kFtypeMostlyF16})
        w.put<int32_t>(v);

    w.put<int32_t>(d.nMels);
    w.put<int32_t>(kFftBins);
    for (float f : melFilters(d.nMels)) w.put<float>(f);

    const auto vocab = vocabulary(words);
    // Counts the text tokens only: 50257, against 51865 in the default dimensions. The remaining
    // 1608 ids get no text here, though they do have rows in the token embedding.
    w.put<int32_t>(static_cast<int32_t>(vocab.size()));
    for (const auto& token : vocab) {
        // The length prefix lets a token contain any byte, including the zero byte that is token
        // 0.
        w.put<uint32_t>(static_cast<uint32_t>(token.size()));
        w.bytes(token);
    }

    // Scaled like a freshly initialised network, except the decoder's embeddings:
    // large token embeddings make its choices decisive rather than near-uniform, and
    // larger position embeddings make each step pick a different token, so decoding
    // neither repeats itself nor falls back to sampling (which would make runs slow
    // and differ from one another).
    const float s = 0.02f;
    const float tokenScale = 1.0f;
    const float decoderPositionScale = 10.0f;
    const int32_t a = d.nAudioState, t = d.nTextState;
    w.randomF32("encoder.positional_embedding", {a, d.nAudioCtx}, s);
    // Innermost first: kernel width 3, input channels, output channels.
    w.randomF16("encoder.conv1.weight", {3, d.nMels, a}, s);
    w.randomF32("encoder.conv1.bias", {1, a}, s);
    w.randomF16("encoder.conv2.weight", {3, a, a}, s);
    w.randomF32("encoder.conv2.bias", {1, a}, s);
    // Weight one and bias zero make the learned part of a layer norm an identity.
    w.constantF32("encoder.ln_post.weight", {a}, 1.0f);
    w.constantF32("encoder.ln_post.bias", {a}, 0.0f);
    // The prefix has no trailing separator because the norm's name appends "_ln" to it:
    // "encoder.blocks.0.attn" yields both "encoder.blocks.0.attn_ln.weight" and
    // "encoder.blocks.0.attn.query.weight". Whisper's key projection has no bias, hence the
    // missing tensor.
    auto attention = [&](const std::string& p, int32_t n) {
        w.constantF32(p + "_ln.weight", {n}, 1.0f);
        w.constantF32(p + "_ln.bias", {n}, 0.0f);
        w.randomF16(p + ".query.weight", {n, n}, s);
        w.randomF32(p + ".query.bias", {n}, s);
        w.randomF16(p + ".key.weight", {n, n}, s);
        w.randomF16(p + ".value.weight", {n, n}, s);
        w.randomF32(p + ".value.bias", {n}, s);
        w.randomF16(p + ".out.weight", {n, n}, s);
        w.randomF32(p + ".out.bias", {n}, s);
    };
    // Widens n to 4n and back. The names skip index 1, the activation between the two layers,
    // which has no weights.
    auto mlp = [&](const std::string& p, int32_t n) {
        w.constantF32(p + ".mlp_ln.weight", {n}, 1.0f);
        w.constantF32(p + ".mlp_ln.bias", {n}, 0.0f);
        w.randomF16(p + ".mlp.0.weight", {n, 4 * n}, s);
        w.randomF32(p + ".mlp.0.bias", {4 * n}, s);
        w.randomF16(p + ".mlp.2.weight", {4 * n, n}, s);
        w.randomF32(p + ".mlp.2.bias", {n}, s);
    };
    for (int32_t i = 0; i < d.nAudioLayer; ++i) {
        const std::string p = "encoder.blocks." + std::to_string(i);
        mlp(p, a);
        attention(p + ".attn", a);
    }

    w.randomF32("decoder.positional_embedding", {t, d.nTextCtx}, decoderPositionScale);
    w.randomF16("decoder.token_embedding.weight", {t, d.nVocab}, tokenScale);
    w.constantF32("decoder.ln.weight", {t}, 1.0f);
    w.constantF32("decoder.ln.bias", {t}, 0.0f);
    for (int32_t i = 0; i < d.nTextLayer; ++i) {
        const std::string p = "decoder.blocks." + std::to_string(i);
        mlp(p, t);
        attention(p + ".attn", t);
        // Key and value are t by t here as well, although they are applied to the encoder's output
        // of width a. The dimensions therefore need nAudioState equal to nTextState, as in the
        // small, tiny and base presets.
        attention(p + ".cross_attn", t);
    }
    w.finish();
}

}  // namespace quorilo::test
