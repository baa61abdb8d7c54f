#include "stt/engines/whisper_engine.h"

#include <whisper.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>

#include "stt/audio_loader.h"
#include "stt/engines/whisper_models.h"
#include "stt/stt_error.h"
#include "stt/stt_language.h"
#include "stt/text_util.h"

namespace quorilo::stt {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxPromptTerms = 50;
constexpr size_t kMaxPromptTokens = 200;

// whisper.cpp logs through one process-wide hook. Only errors are written, and
// not those of a run that is being stopped on purpose; the last error of the
// calling thread explains a failed load.
thread_local std::string tlsLastError;
thread_local const std::stop_token* tlsStop = nullptr;

void quietLog(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR || !text) return;
    if (tlsStop && tlsStop->stop_requested()) return;
    tlsLastError = text::trimWhitespace(text);
    std::fputs(text, stderr);
}

void installLog() {
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(&quietLog, nullptr); });
}

// Removes every "<|...|>" special-token marker, again until none is left.
std::string withoutSpecialTokens(std::string s) {
    for (;;) {
        bool removed = false;
        for (size_t i = s.find("<|"); i != std::string::npos; i = s.find("<|", i + 1)) {
            const size_t bar = s.find('|', i + 2);
            if (bar != std::string::npos && bar + 1 < s.size() && s[bar + 1] == '>') {
                s.erase(i, bar + 2 - i);
                removed = true;
                break;
            }
        }
        if (!removed) return s;
    }
}

double within(double value, double lo, double hi) {
    if (!std::isfinite(value)) return lo;
    return std::clamp(value, lo, std::max(lo, hi));
}

// The tokens of one word group (a token that begins with a blank begins a new
// group), as byte ranges of the group's text.
struct TokenSpan {
    size_t from, to;
    const WhisperResult::TokenTiming* token;
};

// The time at byte `at` of a group's text: within a token, its span is shared
// out by bytes, so that words cut inside one token share its time instead of
// each taking all of it. `asEnd` reads the time at which the byte before `at` ends.
double timeAt(const std::vector<TokenSpan>& spans, size_t at, bool asEnd) {
    for (const TokenSpan& s : spans) {
        if (s.from == s.to) continue;
        if (asEnd ? (at <= s.from || at > s.to) : (at < s.from || at >= s.to)) continue;
        const double t0 = s.token->start, t1 = s.token->end;
        if (at == s.from) return t0;
        if (at == s.to) return t1;
        return t0 + (t1 - t0) * static_cast<double>(at - s.from) / static_cast<double>(s.to - s.from);
    }
    return asEnd ? spans.back().token->end : spans.front().token->start;
}

// Words from whisper.cpp's tokens, each timed over the bytes it spans. A token
// that begins with a blank begins a word; text in a script written without
// spaces is split further where ICU finds word boundaries, so that speakers and
// subtitle cues can change within it. A word keeps one leading blank where the
// engine wrote blanks before it, so that joining words gives back the engine's
// spacing: blanks between phrases of Chinese or Thai, none between their words.
class WordBuilder {
public:
    WordBuilder(const std::string& language, double duration) : language_(language), duration_(duration) {}

    void add(const WhisperResult::TokenTiming& token) {
        const std::string piece = withoutSpecialTokens(token.text);
        if (!raw_.empty() && !piece.empty() && piece.front() == ' ') flush();
        spans_.push_back({raw_.size(), raw_.size() + piece.size(), &token});
        raw_ += piece;
    }

    std::vector<Word> finish() {
        flush();
        return std::move(out_);
    }

private:
    struct Cut {
        size_t from, to;
        std::string text;
    };

    void flush() {
        if (spans_.empty()) return;
        std::vector<std::pair<size_t, size_t>> ranges{{0, raw_.size()}};
        if (text::validUtf8(raw_) == raw_ && text::hasScriptWithoutSpaces(raw_))
            ranges = text::wordRanges(raw_, language_);
        std::vector<Cut> cuts;
        size_t previousEnd = 0;
        for (const auto& [from, to] : ranges) {
            // Between ICU's words lies only white space, which reads as one blank.
            const std::string piece = text::validUtf8(raw_.substr(from, to - from));
            blankBefore_ = blankBefore_ || from > previousEnd || text::startsWithBlank(piece);
            previousEnd = to;
            const std::string word = text::trimBlanks(piece);
            if (word.empty()) continue;
            cuts.push_back({from, to, (blankBefore_ ? " " : "") + word});
            blankBefore_ = text::endsWithBlank(piece);
        }
        blankBefore_ = blankBefore_ || previousEnd < raw_.size();
        for (size_t i = 0; i < cuts.size(); ++i) {
            // Each word is timed from where it begins (the group's start for the
            // first) to where the next begins (the group's end for the last).
            const size_t timedFrom = i == 0 ? 0 : cuts[i].from;
            const size_t timedTo = i + 1 < cuts.size() ? cuts[i + 1].from : raw_.size();
            double probability = 0;
            int count = 0;
            for (const TokenSpan& s : spans_) {
                if (s.to <= cuts[i].from || s.from >= cuts[i].to) continue;
                probability += s.token->probability;
                ++count;
            }
            Word w;
            w.text = std::move(cuts[i].text);
            // Words never overlap, even where whisper.cpp's token times do.
            const double floor = out_.empty() ? 0.0 : out_.back().end;
            w.start = within(std::max(timeAt(spans_, timedFrom, false), floor), 0.0, duration_);
            w.end = within(timeAt(spans_, timedTo, true), w.start, duration_);
            const double p = count > 0 ? probability / count : 0.0;
            if (count > 0 && std::isfinite(p)) w.confidence = static_cast<float>(std::clamp(p, 0.0, 1.0));
            out_.push_back(std::move(w));
        }
        raw_.clear();
        spans_.clear();
    }

    const std::string& language_;
    const double duration_;
    std::string raw_;  // the group's text
    std::vector<TokenSpan> spans_;
    bool blankBefore_ = false;  // blanks since the last word
    std::vector<Word> out_;
};

std::vector<Word> wordsOf(const std::vector<WhisperResult::TokenTiming>& tokens, const std::string& language,
                          double duration) {
    WordBuilder words(language, duration);
    for (const auto& token : tokens) words.add(token);
    return words.finish();
}

// What the callbacks of one run share with it.
struct RunState {
    const ProgressCallback* progress = nullptr;
    const std::stop_token* stop = nullptr;
    std::string text;  // the run's text so far
};

void reportText(RunState& run) {
    STTProgress p{STTProgress::Phase::transcribing, std::nullopt, std::nullopt};
    if (!run.text.empty()) p.partialText = text::validUtf8(run.text);
    (*run.progress)(p);
}

void onNewSegments(whisper_context* ctx, whisper_state*, int count, void* user) {
    auto* run = static_cast<RunState*>(user);
    const int total = whisper_full_n_segments(ctx);
    for (int i = std::max(0, total - count); i < total; ++i) run->text += whisper_full_get_segment_text(ctx, i);
    if (*run->progress) reportText(*run);
}

void onProgress(whisper_context*, whisper_state*, int, void* user) {
    auto* run = static_cast<RunState*>(user);
    if (*run->progress) reportText(*run);
}

bool shouldAbort(void* user) { return static_cast<RunState*>(user)->stop->stop_requested(); }

WhisperResult collectResult(whisper_context* ctx, bool wordTimings) {
    WhisperResult result;
    const whisper_token eot = whisper_token_eot(ctx);
    const int n = whisper_full_n_segments(ctx);
    for (int i = 0; i < n; ++i) {
        WhisperResult::Segment seg;
        // whisper.cpp counts time in hundredths of a second.
        seg.start = static_cast<float>(whisper_full_get_segment_t0(ctx, i)) / 100.0f;
        seg.end = static_cast<float>(whisper_full_get_segment_t1(ctx, i)) / 100.0f;
        seg.text = whisper_full_get_segment_text(ctx, i);
        double logprobs = 0;
        int counted = 0;
        std::vector<WhisperResult::TokenTiming> timed;
        const int tokens = whisper_full_n_tokens(ctx, i);
        for (int t = 0; t < tokens; ++t) {
            const whisper_token_data data = whisper_full_get_token_data(ctx, i, t);
            if (data.id >= eot) continue;  // special and timestamp tokens
            logprobs += data.plog;
            ++counted;
            if (!wordTimings) continue;
            timed.push_back({whisper_full_get_token_text(ctx, i, t), static_cast<float>(data.t0) / 100.0f,
                             static_cast<float>(data.t1) / 100.0f, data.p});
        }
        seg.avgLogprob = counted > 0 ? static_cast<float>(logprobs / counted) : 0.0f;
        if (wordTimings) seg.tokens = std::move(timed);
        result.segments.push_back(std::move(seg));
    }
    const char* language = whisper_lang_str(whisper_full_lang_id(ctx));
    result.language = language ? language : "";
    return result;
}

}  // namespace

WhisperEngine::WhisperEngine(ModelDescriptor model, ModelStore store, WhisperHub hub, Options options)
    : model_(std::move(model)), store_(std::move(store)), hub_(std::move(hub)), options_(options) {
    info_.engineId = std::string(engineId);
    info_.modelId = model_.variant;
    info_.displayName = model_.displayName;
    info_.languages = model_.languages;
    info_.supportsWordTimestamps = true;
    info_.supportsVocabulary = true;
    // Turbo models were not trained to translate; a variant may be served by a turbo file.
    const auto file = whisperModelFile(model_.variant);
    info_.supportsTranslation = model_.variant.find("turbo") == std::string::npos &&
                                !(file && file->file.find("turbo") != std::string::npos);
    info_.supportsLanguageDetection = true;
    info_.isOnDevice = true;
    installLog();
}

WhisperEngine::WhisperEngine(const std::string& variant, ModelStore store, WhisperHub hub)
    : WhisperEngine(
          [&] {
              for (const auto& m : WhisperModels::catalog())
                  if (m.variant == variant) return m;
              return ModelDescriptor{std::string(engineId), variant, variant, 0, std::nullopt,
                                     ModelDescriptor::Tier::balanced, ModelDescriptor::Tier::balanced,
                                     DeviceProfile::MemoryClass::medium, ""};
          }(),
          std::move(store), std::move(hub)) {}

WhisperEngine::~WhisperEngine() { unloadLocked(); }

int WhisperEngine::defaultThreadCount() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
}

bool WhisperEngine::isInstalled(const std::string& variant, const ModelStore& store, const WhisperHub& hub) {
    try {
        return WhisperModelFiles::installedModel(
                   WhisperModelFiles::variantFolder(store.directory(std::string(engineId)), hub, variant))
            .has_value();
    } catch (const std::exception&) {
        return false;
    }
}

fs::path WhisperEngine::download(const std::string& variant, const ModelStore& store, const WhisperHub& hub,
                                 const ProgressCallback& progress, std::stop_token stop) {
    return WhisperModelFiles::download(variant, store, hub, progress, std::move(stop));
}

void WhisperEngine::prepare(const ProgressCallback& progress, std::stop_token stop) {
    std::lock_guard guard(lock_);
    prepareLocked(progress, std::move(stop));
}

void WhisperEngine::prepareLocked(const ProgressCallback& progress, std::stop_token stop) {
    if (ctx_) return;
    fs::path folder;
    if (isInstalled(model_.variant, store_, hub_)) {
        folder = WhisperModelFiles::variantFolder(store_.directory(std::string(engineId)), hub_, model_.variant);
    } else {
        folder = download(model_.variant, store_, hub_, progress, stop);
    }
    if (progress) progress(STTProgress{STTProgress::Phase::loading, std::nullopt, std::nullopt});

    const auto installed = WhisperModelFiles::installedModel(folder);
    if (!installed) throw STTError::underlying("WhisperCML load failed: the model file is missing or incomplete.");
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    tlsLastError.clear();
    whisper_context* ctx = nullptr;
    try {
        ctx = whisper_init_from_file_with_params(installed->file.c_str(), params);
    } catch (const std::exception& e) {
        tlsLastError = e.what();
    }
    if (!ctx) {
        throw STTError::underlying("WhisperCML load failed: " +
                                   (tlsLastError.empty() ? "the model file could not be read." : tlsLastError));
    }
    ctx_ = ctx;
    loaded_ = true;
}

void WhisperEngine::unload() {
    std::lock_guard guard(lock_);
    unloadLocked();
}

void WhisperEngine::unloadLocked() {
    loaded_ = false;
    if (ctx_) whisper_free(ctx_);
    ctx_ = nullptr;
}

std::optional<std::string> WhisperEngine::whisperLanguage(std::string_view language) {
    const std::string base = STTLanguage::base(language);
    if (base.empty()) return std::nullopt;
    for (int id = 0; id <= whisper_lang_max_id(); ++id) {
        const char* code = whisper_lang_str(id);
        const char* name = whisper_lang_str_full(id);
        if ((code && base == code) || (name && base == name)) return std::string(code);
    }
    return std::nullopt;
}

std::vector<int> WhisperEngine::promptTokens(const std::vector<std::string>& vocabulary) {
    std::lock_guard guard(lock_);
    return promptTokensLocked(vocabulary);
}

std::vector<int> WhisperEngine::promptTokensLocked(const std::vector<std::string>& vocabulary) {
    if (!ctx_ || vocabulary.empty()) return {};
    std::string text = " ";
    for (size_t i = 0; i < std::min(vocabulary.size(), kMaxPromptTerms); ++i) {
        if (i > 0) text += ", ";
        text += vocabulary[i];
    }
    // Every token covers at least one byte, so this many always suffice.
    std::vector<whisper_token> tokens(text.size() + 1);
    const int n = whisper_tokenize(ctx_, text.c_str(), tokens.data(), static_cast<int>(tokens.size()));
    tokens.resize(static_cast<size_t>(std::max(0, n)));
    const whisper_token specialBegin = whisper_token_eot(ctx_);
    std::vector<int> kept;
    for (whisper_token t : tokens)
        if (t < specialBegin) kept.push_back(t);
    if (kept.size() > kMaxPromptTokens) kept.erase(kept.begin(), kept.end() - kMaxPromptTokens);
    return kept;
}

Transcript WhisperEngine::transcribe(std::span<const float> samples, const STTOptions& options,
                                     const ProgressCallback& progress, std::stop_token stop) {
    std::lock_guard guard(lock_);
    prepareLocked(progress, stop);
    if (!ctx_) throw STTError::modelNotReady();
    if (samples.empty()) throw STTError::emptyAudio();

    std::optional<std::string> language;
    if (options.language) {
        language = whisperLanguage(*options.language);
        if (!language) throw STTError::languageNotSupported(*options.language);
    }
    if (samples.size() > static_cast<size_t>(INT_MAX))
        throw STTError::underlying("The audio is too long for one Whisper transcription.");
    const std::vector<int> prompt = promptTokensLocked(options.vocabulary);
    const double duration = AudioLoader::duration(samples, AudioLoader::sampleRate);

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.n_threads = options_.threads > 0 ? options_.threads : defaultThreadCount();
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.translate = options.task == STTTask::translateToEnglish;
    // No language: whisper.cpp detects it and then transcribes ("auto"). Its
    // detect_language flag would return after detecting, without a transcript.
    p.language = language ? language->c_str() : "auto";
    p.detect_language = false;
    p.temperature = 0.0f;
    p.temperature_inc = 0.2f;
    p.greedy.best_of = 5;
    p.no_timestamps = false;
    p.token_timestamps = options.wordTimestamps;
    p.max_initial_ts = 0.0f;  // no limit
    p.prompt_tokens = prompt.empty() ? nullptr : prompt.data();  // whisper_token is int32_t
    p.prompt_n_tokens = static_cast<int>(prompt.size());
    p.suppress_blank = false;
    p.suppress_nst = false;
    p.suppress_regex = nullptr;
    p.entropy_thold = 2.4f;
    p.logprob_thold = -1.0f;
    p.no_speech_thold = 0.6f;

    RunState run{&progress, &stop, {}};
    p.new_segment_callback = &onNewSegments;
    p.new_segment_callback_user_data = &run;
    p.progress_callback = &onProgress;
    p.progress_callback_user_data = &run;
    p.abort_callback = &shouldAbort;
    p.abort_callback_user_data = &run;

    tlsStop = &stop;
    tlsLastError.clear();
    int rc = -1;
    try {
        rc = whisper_full(ctx_, p, samples.data(), static_cast<int>(samples.size()));
    } catch (const std::exception& e) {
        tlsLastError = e.what();
    }
    tlsStop = nullptr;
    if (rc != 0) {
        if (stop.stop_requested()) throw STTError::cancelled();
        throw STTError::underlying(tlsLastError.empty() ? "Whisper transcription failed (code " + std::to_string(rc) + ")."
                                                        : tlsLastError);
    }
    if (stop.stop_requested()) throw CancellationError();
    return transcript(collectResult(ctx_, options.wordTimestamps), duration, model_.variant);
}

Transcript WhisperEngine::transcript(const WhisperResult& result, double duration, const std::string& variant) {
    Transcript t;
    for (const auto& kit : result.segments) {
        const std::string text = text::trimWhitespace(withoutSpecialTokens(text::validUtf8(kit.text)));
        if (text.empty()) continue;
        Segment seg;
        seg.id = static_cast<int64_t>(t.segments.size());
        // whisper.cpp can place a segment's end past the end of the audio.
        seg.start = within(kit.start, 0.0, duration);
        seg.end = within(kit.end, seg.start, duration);
        seg.text = text;
        if (kit.tokens) seg.words = wordsOf(*kit.tokens, result.language, duration);
        const float confidence = std::exp(kit.avgLogprob);
        if (std::isfinite(confidence)) seg.confidence = std::clamp(confidence, 0.0f, 1.0f);
        t.segments.push_back(std::move(seg));
    }
    if (!result.language.empty()) t.language = result.language;
    t.duration = duration;
    t.engineId = std::string(engineId);
    t.modelId = variant;
    return t;
}

}  // namespace quorilo::stt
