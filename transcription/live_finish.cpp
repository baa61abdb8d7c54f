// The end of a live transcription: the closing's outcome, what is read from the
// recording's file where the audio held did not reach, the note's status and
// progress meanwhile, and the hand-over of the transcript to the note.
#include <algorithm>
#include <limits>

#include "library/library.h"
#include "library/prefs.h"
#include "stt/audio_loader.h"
#include "transcription/live_transcriber.h"

namespace quorilo::transcription {

using library::TranscriptStatus;

namespace {

// The confirmed audio covers the recording when it reaches this close to its end (1.5 s).
constexpr int64_t kCoverSlack = 24000;
// The end of a span that runs to the end of the recording's file.
constexpr int64_t kToTheEnd = std::numeric_limits<int64_t>::max() / 4;

int64_t length(const std::vector<live::Span>& spans, int64_t end) {
    int64_t sum = 0;
    for (const live::Span& s : spans) sum += std::max<int64_t>(std::min(s.end, end) - s.start, 0);
    return sum;
}

}  // namespace

// What one read of the recording's file gave: each span's result and where its audio began.
struct LiveTranscriber::FileRead {
    struct Part {
        live::Span span;
        int64_t audioStart = 0;
        stt::Transcript result;
    };
    std::vector<Part> parts;
    int64_t fileEnd = 0;
    std::exception_ptr error;
};

int64_t LiveTranscriber::recordingEnd(const Finishing& f) const {
    return std::max(feed_.readable(), f.durationMs * 16 - 16000);
}

void LiveTranscriber::finish(int64_t durationMs, FinishHandler done) {
    feed_.stopInput();
    closing_ = true;
    finishingNote_.reset();
    dismissedNote_.reset();
    recordingTold_ = false;
    recording_.reset();
    cutByQuit_ = false;
    auto f = std::make_shared<Finishing>();
    f->durationMs = durationMs;
    f->done = std::move(done);
    finishing_ = f;
    promoteInFlight();
    closingWork_ = closingLeft();
    shownProgress_ = 0;
    auto run = loop_;
    if (!run || run->ended) {
        if (run && loop_ == run) loop_.reset();
        return afterLoop(f);
    }
    run->whenEnded.push_back([this, run, f] {
        if (loop_ == run) loop_.reset();
        afterLoop(f);
    });
    // A loop resting in its idle wait starts the closing now, not when the wait ends.
    wake(run);
}

void LiveTranscriber::promoteInFlight() {
    if (!inFlight_ || !inFlight_->regular) return;
    // The window's last words are whole when nothing but silence follows it.
    const int64_t readable = feed_.readable();
    if (inFlight_->end < readable && !live::isSilent(feed_.window(inFlight_->end, readable))) return;
    inFlight_->final = true;
    inFlight_->promoted = true;
}

void LiveTranscriber::afterLoop(const std::shared_ptr<Finishing>& f) {
    if (f != finishing_) return;
    const bool heard = phase_ == Phase::running || phase_ == Phase::behind;
    if (f->stop.stop_requested() || !heard || incomplete_) return conclude(f, false);
    // What the loop did not transcribe from the audio held: the spans passed over
    // beyond what it keeps, those it had no time left for, and the tail after the
    // confirmed position (it fell behind, or too much was left at the stop).
    f->fromFile = std::exchange(unheld_, {});
    for (const Gap& gap : gaps_) f->fromFile.push_back(gap.span);
    gaps_.clear();
    gapAudio_ = 0;
    if (confirmed_ < recordingEnd(*f) - kCoverSlack) f->fromFile.push_back({confirmed_, kToTheEnd});
    if (f->fromFile.empty()) return conclude(f, true);
    // Reading the file may take as long as a batch run: at a quit the note is
    // queued instead and transcribed after the next launch.
    if (quitting_) {
        f->cutByQuit = true;
        return conclude(f, false);
    }
    std::sort(f->fromFile.begin(), f->fromFile.end(),
              [](const live::Span& a, const live::Span& b) { return a.start < b.start; });
    f->waitingForFile = true;
    if (recordingTold_) readFile(f);
}

void LiveTranscriber::recorded(std::optional<std::filesystem::path> file) {
    recordingTold_ = true;
    recording_ = std::move(file);
    if (finishing_ && finishing_->waitingForFile) readFile(finishing_);
}

// The file is read in one pass that keeps only the spans' audio (a long
// recording is never held whole), and each span transcribed with a second of
// audio on each side; the words whose middle lies in the span fill it.
void LiveTranscriber::readFile(const std::shared_ptr<Finishing>& f) {
    f->waitingForFile = false;
    if (!recording_ || !engine_) return conclude(f, false);
    f->reading = true;
    Engine engine = engine_;
    stt::STTOptions options = passOptions();
    options.wordTimestamps = true;
    auto call = std::make_shared<InFlight>();
    call->samples = length(f->fromFile, recordingEnd(*f));
    call->began = std::chrono::steady_clock::now();
    inFlight_ = call;
    auto out = std::make_shared<FileRead>();
    offMain(
        [engine, file = *recording_, spans = f->fromFile, options = std::move(options), stop = f->stop.get_token(),
         reported = call->reported, out] {
            try {
                std::vector<std::pair<int64_t, int64_t>> ranges;
                for (const live::Span& span : spans)
                    ranges.emplace_back(std::max<int64_t>(span.start - live::kGapMargin, 0),
                                        span.end + live::kGapMargin);
                stt::AudioLoader::Stretches read =
                    stt::AudioLoader::loadStretches(file, ranges, live::kSampleRate, stop);
                if (!engine->isReady()) engine->prepare({}, stop);  // given back when the loop fell behind
                const int64_t n = read.total;
                out->fileEnd = n;
                const double total = static_cast<double>(std::max<int64_t>(length(spans, n), 1));
                int64_t before = 0;
                for (size_t i = 0; i < spans.size(); ++i) {
                    const live::Span& span = spans[i];
                    const std::vector<float>& audio = read.parts[i];
                    if (audio.empty()) continue;
                    const int64_t share = std::max<int64_t>(std::min(span.end, n) - span.start, 0);
                    auto progress = [reported, before, share, total](const stt::STTProgress& p) {
                        if (p.fraction)
                            reported->store((static_cast<double>(before) + *p.fraction * static_cast<double>(share)) /
                                            total);
                    };
                    out->parts.push_back({span, ranges[i].first, engine->transcribe(audio, options, progress, stop)});
                    before += share;
                    reported->store(static_cast<double>(before) / total);
                }
            } catch (...) {
                out->error = std::current_exception();
            }
        },
        [this, f, call, out] {
            if (inFlight_ == call) inFlight_.reset();
            filled(f, out);
        },
        true);
}

void LiveTranscriber::filled(const std::shared_ptr<Finishing>& f, const std::shared_ptr<FileRead>& read) {
    f->reading = false;
    if (f != finishing_ || f->stop.stop_requested()) return conclude(f, false);
    if (read->error) {
        // The batch transcriber tries the whole recording.
        logError(read->error);
        return conclude(f, false);
    }
    // A file that ends well before the recording did (cut short on the disk)
    // cannot fill what the live transcript missed: the batch transcriber takes it.
    if (read->fileEnd < recordingEnd(*f) - kCoverSlack) {
        services_.log("Quorilo error: the recording's file ends at " + std::to_string(read->fileEnd / 16000) +
                      " s, before the recording's " + std::to_string(recordingEnd(*f) / 16000) + " s");
        return conclude(f, false);
    }
    std::vector<stt::Segment> added;
    for (const FileRead::Part& part : read->parts) {
        if (autoLanguage_ && !detected_)
            if (auto language = live::detectedLanguage(part.result)) detected_ = std::move(language);
        for (stt::Segment& s : live::fill(part.result, part.audioStart, part.span, segments_)) added.push_back(std::move(s));
    }
    if (!added.empty()) setSegments(live::merged(segments_, std::move(added)));
    confirmed_ = std::max(confirmed_, read->fileEnd);
    f->fileEnd = read->fileEnd;
    f->fromFile.clear();
    conclude(f, true);
}

void LiveTranscriber::conclude(std::shared_ptr<Finishing> f, bool kept) {
    if (finishing_ != f) return;
    finishing_.reset();
    progressTick_.stop();
    cutByQuit_ = f->cutByQuit;
    const int64_t end = std::max(recordingEnd(*f), f->fileEnd.value_or(0));
    // A transcript with a gap does not cover the recording, however far it was confirmed.
    const bool covered = confirmed_ >= end - kCoverSlack;
    const bool heard = phase_ == Phase::running || phase_ == Phase::behind;
    const bool keep = kept && heard && covered && !incomplete_ && gaps_.empty() && unheld_.empty() &&
                      !f->stop.stop_requested() && !segments_.empty();
    std::optional<stt::Transcript> candidate;
    if (keep) {
        candidate.emplace();
        candidate->segments = segments_;
        candidate->language = detected_ ? detected_ : options_.language;
        candidate->duration = static_cast<double>(end) / 16000.0;
        candidate->engineId = model_ ? model_->engineId : "";
        if (model_) candidate->modelId = model_->variant;
    }
    Engine engine = std::exchange(engine_, nullptr);
    setPhase(Phase::off);
    // The transcript is handed over at once; the engine is given back afterwards.
    if (f->done) f->done(std::move(candidate));
    if (engine) unloadInBackground(std::move(engine));
}

void LiveTranscriber::finishing(int64_t noteId) {
    finishingNote_ = noteId;
    library_.update(noteId, [](library::Note& n) {
        n.status = TranscriptStatus::running;
        n.progress = 0;
        n.error.reset();
    });
    reportProgress();
    if (finishing_) progressTick_.start();
}

void LiveTranscriber::dismiss(int64_t noteId) {
    if (!finishing_ || finishingNote_ != noteId) return;
    dismissedNote_ = noteId;
    finishingNote_.reset();
    progressTick_.stop();
    // The closing's or the file's engine call ends at its next check; the finish then hands over nothing.
    finishing_->stop.request_stop();
    if (loop_) loop_->stop.request_stop();
    if (finishing_->waitingForFile) conclude(finishing_, false);
}

void LiveTranscriber::quitting() {
    quitting_ = true;
    if (!finishing_) return;
    if (finishing_->waitingForFile || finishing_->reading) finishing_->cutByQuit = true;
    if (finishing_->waitingForFile) return conclude(finishing_, false);
    if (finishing_->reading) finishing_->stop.request_stop();
}

int64_t LiveTranscriber::closingLeft() const {
    if (!finishing_) return 0;
    const int64_t end = recordingEnd(*finishing_);
    int64_t left = gapAudio_ + length(unheld_, end) + length(finishing_->fromFile, end);
    // Before the loop has handed what it left to the file: the audio after the confirmed position.
    if (finishing_->fromFile.empty() && !finishing_->fileEnd) left += std::max<int64_t>(end - confirmed_, 0);
    return left;
}

void LiveTranscriber::reportProgress() {
    if (!finishingNote_ || closingWork_ <= 0) return;
    // The engine call under way counts by its own report or, for an engine that
    // reports nothing, by the time such a call has taken here lately.
    double inCall = 0;
    if (inFlight_ && inFlight_->samples > 0) {
        const double samples = static_cast<double>(inFlight_->samples);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - inFlight_->began).count();
        const double share = std::max(inFlight_->reported->load(), took / (samples * secondsPerSample_));
        inCall = samples * std::min(share, 0.95);
    }
    const double left = static_cast<double>(closingLeft()) - inCall;
    const double done = 1.0 - left / static_cast<double>(closingWork_);
    shownProgress_ = std::max(shownProgress_, std::clamp(done, 0.0, 0.99));
    library_.setProgress(*finishingNote_, shownProgress_);
}

bool LiveTranscriber::adopt(const std::optional<stt::Transcript>& result, int64_t noteId) {
    const bool marked = std::exchange(finishingNote_, std::nullopt) == noteId;
    progressTick_.stop();
    // Cancelled by the user: the note stays as the cancel left it.
    if (dismissed(noteId)) return false;
    // A live transcript has no speakers; the batch transcriber can find them.
    // A finish the quit cut short leaves the note queued: it is transcribed after
    // the next launch, since the user saw its transcript.
    if (!result || prefs_.diarization()) {
        const bool queue = !result && std::exchange(cutByQuit_, false);
        if (marked)
            library_.update(noteId, [queue](library::Note& n) {
                if (n.status != TranscriptStatus::running) return;
                n.status = queue ? TranscriptStatus::queued : TranscriptStatus::none;
                n.progress = 0;
            });
        return false;
    }
    library_.saveTranscript(noteId, *result);
    const std::optional<std::string> modelId = model_ ? std::optional(model_->id()) : std::nullopt;
    library_.update(noteId, [&](library::Note& n) {
        n.status = TranscriptStatus::done;
        n.progress = 1;
        n.modelId = modelId;
        if (!n.language) n.detectedLanguage = result->language;
    });
    if (services_.hook) services_.hook->afterTranscribe(noteId);
    return true;
}

}  // namespace quorilo::transcription
