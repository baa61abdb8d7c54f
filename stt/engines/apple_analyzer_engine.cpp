/*
 * Transcribes an audio file through a SpeechAnalyzerPlatform and turns its results into segments.
 * The constructor only fixes the requested locale; prepare resolves it to one the platform
 * supports, installs assets where needed and sets locale_, which marks the engine ready until
 * unload clears it. transcribe writes its samples to a temporary file and hands over to
 * transcribeFile, which calls prepare itself. There the calling thread drives the session while a
 * collector thread reads the results, so transcription progress is reported from that second
 * thread.
 */
#include "stt/engines/apple_analyzer_engine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "stt/audio_loader.h"
#include "stt/engines/blank_text.h"
#include "stt/stt_error.h"
#include "stt/stt_language.h"
#include "stt/text_util.h"

namespace quorilo::stt {

namespace {

constexpr const char* kUnavailable = "SpeechTranscriber not available on this device";

void sleepUnlessStopped(std::chrono::nanoseconds duration, std::stop_token stop) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is always false, so a spurious wake-up goes back to waiting; only the timeout
    // or the stop token ends the wait.
    cv.wait_for(lock, stop, duration, [] { return false; });
}

void reportDownload(const ProgressCallback& progress, double fraction) {
    if (!progress) return;
    STTProgress p;
    p.phase = STTProgress::Phase::downloading;
    p.fraction = fraction;
    progress(p);
}

}  // namespace

AppleAnalyzerEngine::AppleAnalyzerEngine(std::string_view language, std::shared_ptr<SpeechAnalyzerPlatform> platform,
                                         PollSleep sleep)
    : platform_(std::move(platform)),
      sleep_(sleep ? std::move(sleep) : PollSleep(sleepUnlessStopped)),
      requestedLocale_(STTLanguage::localeFor(language)) {
    info_.engineId = std::string(engineId);
    info_.modelId = requestedLocale_;
    info_.displayName = "Apple SpeechAnalyzer (iOS 26)";
    info_.languages = std::vector<std::string>{STTLanguage::base(language)};
    info_.supportsWordTimestamps = true;
    info_.supportsVocabulary = false;
    info_.supportsTranslation = false;
    info_.supportsLanguageDetection = false;
    info_.isOnDevice = true;
}

void AppleAnalyzerEngine::prepare(const ProgressCallback& progress, std::stop_token stop) {
    if (locale_) return;
    if (!platform_->isTranscriberAvailable()) throw STTError::engineUnavailable(kUnavailable);
    const std::optional<std::string> equivalent = platform_->supportedLocale(requestedLocale_);
    if (!equivalent) throw STTError::languageNotSupported(requestedLocale_);
    const std::string supported = *equivalent;
    std::shared_ptr<AssetInstallationRequest> request = platform_->assetInstallationRequest(supported);
    // Without a request there is nothing to install, so the engine is ready at once and no
    // download progress is reported.
    if (!request) {
        locale_.emplace(supported);
        return;
    }

    reportDownload(progress, 0.0);
    // The poller reports under this lock, so once it is stopped (under the same
    // lock) no report can follow the end of the installation.
    std::mutex reporting;
    // Declared after the mutex and the request it uses, so its destructor stops and joins the
    // thread before they are destroyed. Without a progress callback it stays an empty thread,
    // which stopPoller also accepts.
    std::jthread poller;
    if (progress) {
        poller = std::jthread([&](std::stop_token pollerStop) {
            while (true) {
                {
                    std::lock_guard guard(reporting);
                    if (pollerStop.stop_requested()) return;
                    reportDownload(progress, request->fractionCompleted());
                }
                sleep_(assetPollInterval, pollerStop);
            }
        });
    }
    auto stopPoller = [&] {
        {
            std::lock_guard guard(reporting);
            poller.request_stop();
        }
        // Joined outside the lock, because the poller may need that lock once more to see the stop
        // and return.
        if (poller.joinable()) poller.join();
    };
    try {
        request->downloadAndInstall(stop);
    } catch (...) {
        stopPoller();
        throw;
    }
    stopPoller();
    // Set last, so a failed installation leaves the engine not ready and the next prepare starts
    // over.
    locale_.emplace(supported);
}

Transcript AppleAnalyzerEngine::transcribe(std::span<const float> samples, const STTOptions& options,
                                           const ProgressCallback& progress, std::stop_token stop) {
    const std::filesystem::path wav = AudioLoader::temporaryWAV(samples);
    // The destructor runs on an exception as well as on a normal return, and the error_code
    // overload keeps a failed removal from throwing while another exception is in flight.
    struct RemoveAfterwards {
        const std::filesystem::path& path;
        ~RemoveAfterwards() {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } cleanup{wav};
    return transcribeFile(wav, options, progress, stop);
}

Transcript AppleAnalyzerEngine::transcribeFile(const std::filesystem::path& file, const STTOptions&,
                                               const ProgressCallback& progress, std::stop_token stop) {
    prepare(progress, stop);
    if (!locale_) throw STTError::modelNotReady();
    const std::string locale = *locale_;
    std::unique_ptr<SpeechTranscriberSession> session = platform_->makeSession(locale);

    AudioFileFacts facts;
    try {
        facts = platform_->openAudioFile(file);
    } catch (const std::exception& e) {
        throw STTError::audioLoadFailed(e.what());
    }
    // 48000 frames at 16000 Hz give 3 s. A sample rate of 0 gives a duration of 0, which later
    // leaves the progress fraction unset.
    const double duration = facts.sampleRate > 0 ? static_cast<double>(facts.length) / facts.sampleRate : 0;

    // The collector thread writes segments and collectorError without a lock, so the calling
    // thread may read them only after joining it.
    std::vector<Segment> segments;
    std::exception_ptr collectorError;
    std::jthread collector([&](std::stop_token collectorStop) {
        try {
            std::string running;
            while (auto result = session->nextResult(collectorStop)) {
                // The id is the number of segments kept so far, so dropped results leave no gap:
                // after segments 0 and 1, a result with empty text is discarded and the next one
                // with text still gets id 2.
                Segment s = segment(*result, static_cast<int64_t>(segments.size()));
                if (!running.empty()) running += ' ';
                running += s.text;
                const double end = s.end;
                if (!s.text.empty()) segments.push_back(std::move(s));
                if (progress) {
                    std::optional<double> fraction;
                    if (duration > 0) fraction = std::min(end / duration, 1.0);
                    report(progress, STTProgress::Phase::transcribing, fraction, running);
                }
            }
        } catch (...) {
            // An exception that left the thread function would terminate the program, so it is
            // stored, including one from the progress callback, and rethrown on the calling thread
            // after the join.
            collectorError = std::current_exception();
        }
    });
    auto cancelCollector = [&] {
        collector.request_stop();
        collector.join();
    };

    std::optional<double> lastSample;
    try {
        lastSample = session->analyzeSequence(file, stop);
    } catch (const std::exception& e) {
        cancelCollector();
        throw STTError::underlying(e.what());
    }
    try {
        // Without a last sample there is no point to finalise up to, so the session is cancelled
        // instead. Either call has to bring nextResult to its end, since the join below requests
        // no stop.
        if (lastSample) session->finalizeAndFinish(*lastSample);
        else session->cancelAndFinishNow();
    } catch (const std::exception& e) {
        cancelCollector();
        throw STTError::underlying(e.what());
    }
    collector.join();
    if (collectorError) std::rethrow_exception(collectorError);

    Transcript t;
    t.segments = std::move(segments);
    t.language = STTLanguage::base(locale);
    t.duration = duration;
    t.engineId = std::string(engineId);
    t.modelId = locale;
    return t;
}

Segment AppleAnalyzerEngine::segment(const AnalyzerResult& result, int64_t id) {
    Segment s;
    s.id = id;
    s.text = text::trimWhitespace(result.text());
    std::vector<float> confidences;
    for (const AnalyzerRun& run : result.runs) {
        std::string word = blank::trim(run.text);
        if (word.empty()) continue;
        // Counted before the time range is checked, so a run that yields no word still enters the
        // mean: a timed run at 0.9 and an untimed one at 0.7 give one word and a segment
        // confidence of 0.8.
        if (run.confidence) confidences.push_back(static_cast<float>(*run.confidence));
        if (!run.timeRange) continue;
        Word w{std::move(word), run.timeRange->start, run.timeRange->start + run.timeRange->duration};
        if (run.confidence) w.confidence = static_cast<float>(*run.confidence);
        s.words.push_back(std::move(w));
    }
    s.start = result.range.start;
    // A range that is not finite falls back to the first word's start and, below, the last word's
    // end, or to 0 when there are no words.
    if (!std::isfinite(s.start)) s.start = s.words.empty() ? 0 : s.words.front().start;
    s.end = result.range.start + result.range.duration;
    if (!std::isfinite(s.end)) s.end = s.words.empty() ? 0 : s.words.back().end;
    if (!confidences.empty()) {
        double sum = 0;
        for (float c : confidences) sum += c;
        s.confidence = static_cast<float>(sum / static_cast<double>(confidences.size()));
    }
    return s;
}

}  // namespace quorilo::stt
