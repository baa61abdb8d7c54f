/*
 * Transcribes samples with a recogniser that answers through callbacks, presented to the caller as
 * one blocking call. transcribe prepares the recogniser if needed, walks the samples chunk by
 * chunk and calls recognize for each, which starts a task and waits until its handler delivers an
 * answer through a shared ResumeOnce. The words gather on one time line and are grouped after the
 * last chunk, so the grouping sees them all at once. A stop is checked before each chunk and also
 * cancels the running task.
 */
#include "stt/engines/apple_speech_engine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "stt/audio_loader.h"
#include "stt/builtin_engines.h"
#include "stt/engines/segment_builder.h"
#include "stt/speaker_assigner.h"
#include "stt/stt_error.h"
#include "stt/stt_language.h"

namespace quorilo::stt {

namespace {

constexpr double kMaxSegmentGap = 1.0;
constexpr std::size_t kMaxSegmentWords = 28;

// Hands the one answer of a recognition request to the waiting caller, however
// often and on whatever thread the recogniser calls back.
struct ResumeOnce {
    std::mutex lock;
    std::condition_variable resumed;
    bool done = false;
    // Kept so that the stop callback can cancel it. The task can hold the handler, and the handler
    // holds this struct, so recognize has to clear this handle or neither would be freed.
    std::shared_ptr<RecognitionTask> task;
    std::vector<Word> words;
    std::optional<std::string> error;

    void resume(std::vector<Word> w, std::optional<std::string> e) {
        std::lock_guard guard(lock);
        // The first answer wins; a later one must not overwrite words or an error that the caller
        // may already be reading.
        if (done) return;
        done = true;
        words = std::move(w);
        error = std::move(e);
        resumed.notify_all();
    }
};

}  // namespace

AppleSpeechEngine::AppleSpeechEngine(std::string_view language, std::shared_ptr<SpeechRecognizerPlatform> platform)
    : platform_(std::move(platform)), locale_(STTLanguage::localeFor(language)) {
    info_.engineId = std::string(engineId);
    info_.modelId = locale_;
    info_.displayName = std::string(AppleEngines::speechEngineName);
    info_.languages = std::vector<std::string>{STTLanguage::base(language)};
    info_.supportsWordTimestamps = true;
    info_.supportsVocabulary = true;
    info_.supportsTranslation = false;
    info_.supportsLanguageDetection = false;
    info_.isOnDevice = true;
}

std::vector<std::string> AppleSpeechEngine::onDeviceLocales(SpeechRecognizerPlatform& platform) {
    std::vector<std::string> out;
    for (const auto& locale : platform.supportedLocales()) {
        auto recognizer = platform.makeRecognizer(locale);
        if (recognizer && recognizer->supportsOnDeviceRecognition()) out.push_back(locale);
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

bool AppleSpeechEngine::requestAuthorization(SpeechRecognizerPlatform& platform) {
    if (platform.isAuthorized()) return true;
    return platform.requestAuthorization();
}

void AppleSpeechEngine::setChunkSeconds(double seconds) {
    // At least one sample keeps the chunk size in transcribe from being cut to 0, with which its
    // loop would never advance. The upper bound keeps the sample count well inside a 64-bit
    // size_t.
    if (!std::isfinite(seconds) || seconds * AudioLoader::sampleRate < 1 || seconds > 1e9)
        throw std::invalid_argument("chunk length must be a positive number of seconds of at least one sample");
    chunkSeconds_ = seconds;
}

bool AppleSpeechEngine::isReady() { return recognizer_ && recognizer_->isAvailable(); }

void AppleSpeechEngine::prepare(const ProgressCallback&, std::stop_token) {
    if (recognizer_) return;
    if (!requestAuthorization(*platform_)) throw STTError::notAuthorized();
    auto recognizer = platform_->makeRecognizer(locale_);
    if (!recognizer) throw STTError::languageNotSupported(locale_);
    if (!recognizer->supportsOnDeviceRecognition())
        throw STTError::engineUnavailable("No on-device PocketSphinx model for " + locale_ + " on this device");
    recognizer->load();
    // Stored only after load has returned, so a load that throws leaves the engine unprepared and
    // the next call tries again.
    recognizer_ = std::move(recognizer);
}

void AppleSpeechEngine::unload() { recognizer_.reset(); }

Transcript AppleSpeechEngine::transcribe(std::span<const float> samples, const STTOptions& options,
                                         const ProgressCallback& progress, std::stop_token stop) {
    prepare({}, stop);
    std::shared_ptr<SpeechRecognizer> recognizer = recognizer_;
    if (!recognizer) throw STTError::modelNotReady();

    const auto chunk = static_cast<std::size_t>(chunkSeconds_ * AudioLoader::sampleRate);
    const std::size_t n = samples.size();
    std::vector<Word> words;
    std::size_t start = 0;
    while (n > 0) {
        if (stop.stop_requested()) throw CancellationError();
        const std::size_t end = std::min(n, start + chunk);
        // With 55 s chunks at 16 kHz, 2,000,000 samples are cut at 880,000 and 1,760,000. The
        // offsets are 0, 55 and 110 s, so a word at 3.2 s of the second chunk lands at 58.2 s.
        const double offset = static_cast<double>(start) / AudioLoader::sampleRate;
        for (Word& w : recognize(samples.subspan(start, end - start), *recognizer, options, stop)) {
            w.start += offset;
            w.end += offset;
            w.speakerId.reset();
            words.push_back(std::move(w));
        }
        if (progress) {
            std::vector<std::string> texts;
            texts.reserve(words.size());
            for (const Word& w : words) texts.push_back(w.text);
            report(progress, STTProgress::Phase::transcribing, static_cast<double>(end) / static_cast<double>(n),
                   SpeakerAssigner::joinWords(texts));
        }
        // Leaves after the chunk that reaches the end, so a length that is an exact multiple of
        // the chunk size causes no extra empty request.
        if (start + chunk >= n) break;
        start = end;
    }

    Transcript t;
    t.segments = SegmentBuilder::segments(words, kMaxSegmentGap, kMaxSegmentWords);
    t.language = STTLanguage::base(locale_);
    t.duration = static_cast<double>(n) / AudioLoader::sampleRate;
    t.engineId = std::string(engineId);
    t.modelId = locale_;
    return t;
}

std::vector<Word> AppleSpeechEngine::recognize(std::span<const float> slice, SpeechRecognizer& recognizer,
                                               const STTOptions& options, std::stop_token stop) {
    RecognitionRequest request;
    request.buffer.assign(slice.begin(), slice.end());
    request.sampleRate = AudioLoader::sampleRate;
    request.requiresOnDeviceRecognition = true;
    request.shouldReportPartialResults = false;
    request.addsPunctuation = options.addPunctuation;
    const std::size_t terms = std::min(options.vocabulary.size(), maxContextualStrings);
    request.contextualStrings.assign(options.vocabulary.begin(), options.vocabulary.begin() + terms);
    request.taskHint = RecognitionRequest::TaskHint::dictation;

    auto once = std::make_shared<ResumeOnce>();
    auto handler = [once](const RecognitionResult* result, const RecognitionError* error) {
        if (result && result->isFinal) {
            std::vector<Word> words;
            words.reserve(result->segments.size());
            for (const auto& s : result->segments) {
                Word w{s.substring, s.timestamp, s.timestamp + s.duration};
                // A confidence of 0 is left unset instead of being passed on as a real score.
                if (s.confidence > 0) w.confidence = s.confidence;
                words.push_back(std::move(w));
            }
            once->resume(std::move(words), std::nullopt);
        } else if (error) {
            // These two codes count as an empty answer, so a chunk that yields no words does not
            // fail the whole transcription.
            if (error->code == kNoSpeechErrorCode || error->code == kRetryErrorCode) once->resume({}, std::nullopt);
            else once->resume({}, error->description);
        }
    };

    {
        std::stop_callback onStop(stop, [once] {
            std::lock_guard guard(once->lock);
            // cancel runs with the lock held, so a task must not call its handler from inside
            // cancel, or resume would block on the same lock. PocketSphinxTask only sets a flag
            // there.
            if (once->task) once->task->cancel();
        });
        auto task = recognizer.recognitionTask(std::move(request), handler);
        {
            std::lock_guard guard(once->lock);
            once->task = task;
        }
        // A stop that came while the task was being started found no handle to cancel.
        if (stop.stop_requested() && task) task->cancel();
        // Declared last in this block so that the lock is released before onStop is destroyed:
        // that destructor waits for a callback running on another thread, which may itself be
        // waiting for this lock.
        std::unique_lock wait(once->lock);
        once->resumed.wait(wait, [&] { return once->done; });
    }
    // Drop the task here, on the caller's thread: its last handle waits for the
    // recogniser's thread to end.
    std::shared_ptr<RecognitionTask> task;
    {
        std::lock_guard guard(once->lock);
        task = std::move(once->task);
    }
    // Released outside the lock, because the recogniser's thread may still call resume, and
    // joining it while holding the lock could then wait forever.
    task.reset();

    if (once->error) {
        // Whatever a cancelled request reports, the caller asked to stop.
        if (stop.stop_requested()) throw CancellationError();
        throw STTError::underlying(*once->error);
    }
    return std::move(once->words);
}

}  // namespace quorilo::stt
