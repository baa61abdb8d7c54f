/*
 * Runs live transcription as a chain of steps on the object's own thread: the engine is chosen and
 * prepared, then iterate picks the next window or gap, a worker transcribes it, and the completion
 * posted back to that thread stores the outcome and calls iterate again. Workers get copies and
 * shared result slots, so the segments, the confirmed position and the queued gaps need no lock.
 * Words that the position passes over are queued as gaps with their audio and transcribed later. A
 * replaced or cancelled run lives on through its shared pointer until its outstanding completion
 * sees the stop and ends it.
 */
#include "transcription/live_transcriber.h"

#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "library/installed.h"
#include "library/library.h"
#include "library/prefs.h"
#include "stt/stt_error.h"
#include "stt/stt_language.h"
#include "transcription/live_loop.h"

namespace quorilo::transcription {

using library::TranscriptStatus;

LiveTranscriber::LiveTranscriber(library::Library& library, library::Prefs& prefs, Services services,
                                 QObject* parent)
    : QObject(parent), library_(library), prefs_(prefs), services_(std::move(services)) {
    // The note's progress moves while an engine call of the finish runs.
    progressTick_.setInterval(250);
    connect(&progressTick_, &QTimer::timeout, this, [this] { reportProgress(); });
    // An idle service passed in must call wake back on this object's thread, because wake goes
    // straight into iterate. The default timer is tied to this object, so it does not fire after
    // the object is gone.
    if (!services_.idle)
        services_.idle = [this](std::function<void()> wake) {
            QTimer::singleShot(live::kIdleWait, this, std::move(wake));
        };
    if (!services_.systemLanguage) services_.systemLanguage = [] { return std::string("en"); };
    if (!services_.text) services_.text = [](const std::string& key) { return key; };
    if (!services_.log)
        services_.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
}

LiveTranscriber& LiveTranscriber::shared() { return library::Installed<LiveTranscriber>::require("LiveTranscriber"); }

void LiveTranscriber::install(LiveTranscriber* instance) { library::Installed<LiveTranscriber>::install(instance); }

LiveTranscriber::~LiveTranscriber() {
    // The stops come before the joins, so that engine calls watching their token can return early;
    // otherwise a join could last as long as a whole pass. Completions still queued for this
    // object are discarded by Qt when it is destroyed, so no handler runs on it afterwards.
    if (loop_) loop_->stop.request_stop();
    if (finishing_) finishing_->stop.request_stop();
    for (auto& [id, worker] : workers_)
        if (worker.joinable()) worker.join();
}

bool LiveTranscriber::isSilent(std::span<const float> samples) {
    return live::isSilent(samples);
}

bool LiveTranscriber::looping() const {
    // A run that has ended stays in loop_ until start or cancel replaces it, so the pointer alone
    // does not tell whether the loop is active.
    return loop_ && !loop_->ended;
}

// ---- observable state ------------------------------------------------------

void LiveTranscriber::setPhase(Phase p) {
    if (phase_ == p) return;
    phase_ = p;
    emit phaseChanged();
}

void LiveTranscriber::setSegments(std::vector<stt::Segment> s) {
    // Equal values return early, so observers are signalled only for a real change. Callers
    // therefore build a new vector and hand it over instead of editing segments_ in place.
    if (segments_ == s) return;
    segments_ = std::move(s);
    emit segmentsChanged();
}

void LiveTranscriber::setHypothesis(std::string h) {
    if (hypothesis_ == h) return;
    hypothesis_ = std::move(h);
    emit hypothesisChanged();
}

void LiveTranscriber::setModelName(std::optional<std::string> n) {
    if (modelName_ == n) return;
    modelName_ = std::move(n);
    emit modelNameChanged();
}

std::string LiveTranscriber::text() const {
    std::string out;
    for (size_t i = 0; i < segments_.size(); ++i) {
        if (i) out += ' ';
        out += segments_[i].text;
    }
    return out;
}

std::optional<std::string> LiveTranscriber::statusText() const {
    switch (phase_) {
        case Phase::off:
            return std::nullopt;
        case Phase::loading:
            return services_.text("rt_loading");
        case Phase::running:
            // The listening hint gives way as soon as there is a confirmed segment or a hypothesis
            // to show.
            if (segments_.empty() && hypothesis_.empty()) return services_.text("rt_listening");
            return std::nullopt;
        case Phase::noModel:
            return services_.text("rt_no_model");
        case Phase::behind:
        case Phase::failed:
            return services_.text("rt_stopped");
    }
    return std::nullopt;
}

// ---- background work -------------------------------------------------------

void LiveTranscriber::offMain(std::function<void()> work, std::function<void()> then, bool engineCall) {
    // Runs work on a new thread, then queues `then` on this object's thread. An exception leaving
    // work would end the process, so the engine choice, preparation and transcription catch theirs
    // inside and carry them out in a shared slot.
    const uint64_t id = nextWorker_++;
    LiveTranscriber* self = this;  // workers are joined before this object goes
    auto calls = engineCalls_;
    workers_.emplace(id, std::thread([self, id, calls, engineCall, work = std::move(work),
                                      then = std::move(then)]() mutable {
        if (engineCall) {
            // One engine call at a time: an unload started while a pass still runs waits here
            // until that pass returns. The lock is released before the completion is posted.
            std::lock_guard one(*calls);
            work();
        } else {
            work();
        }
        QMetaObject::invokeMethod(
            self, [self, id, then = std::move(then)] {
                if (auto it = self->workers_.find(id); it != self->workers_.end()) {
                    // The thread posted this handler as its last act, so the join hardly waits.
                    // The entry is erased before `then` runs, because `then` often starts the next
                    // worker and adds to the same map.
                    it->second.join();
                    self->workers_.erase(it);
                }
                if (then) then();
            },
            Qt::QueuedConnection);
    }));
}

void LiveTranscriber::unloadInBackground(Engine engine, std::function<void()> then) {
    offMain([engine] { engine->unload(); }, std::move(then), true);
}

void LiveTranscriber::logError(std::exception_ptr error) {
    std::string description = "Unknown error";
    if (error) try {
        std::rethrow_exception(error);
    } catch (const stt::STTError& e) {
        description = e.message();
    } catch (const std::exception& e) {
        description = e.what();
    } catch (...) {
    }
    services_.log("Quorilo error: " + description);
}

// ---- start, cancel, finish, adopt -----------------------------------------

void LiveTranscriber::start(const std::optional<std::string>& language) {
    // The old run is only asked to stop. Its pending completion holds its own Run, finds it
    // cancelled and exits without touching the new one.
    if (loop_) {
        loop_->stop.request_stop();
        loop_.reset();
    }
    // The exchange empties engine_ at once, so the old engine is handed over for unloading a
    // single time and the field is free for the next choice.
    if (engine_) unloadInBackground(std::exchange(engine_, nullptr));
    feed_.reset();
    setSegments({});
    setHypothesis("");
    confirmed_ = 0;
    failures_ = 0;
    detected_.reset();
    closing_ = false;
    incomplete_ = false;
    dropGaps();
    lead_.clear();
    // The old call may still be running. When it completes it clears inFlight_ only if the field
    // still points to it, so it cannot wipe out a call of the new run.
    inFlight_.reset();
    setPhase(Phase::loading);
    auto run = std::make_shared<Run>();
    run->language = language;
    loop_ = run;
    launch(run);
}

void LiveTranscriber::cancel() {
    feed_.clear();
    if (finishing_) finishing_->stop.request_stop();
    if (loop_) {
        loop_->stop.request_stop();
        loop_.reset();
    }
    if (engine_) unloadInBackground(std::exchange(engine_, nullptr));
    // A finish that waits for the recording's file has nothing to wait for now.
    if (finishing_ && finishing_->waitingForFile) conclude(finishing_, false);
    dropGaps();
    lead_.clear();
    setSegments({});
    setHypothesis("");
    setPhase(Phase::off);
}

// ---- the loop --------------------------------------------------------------

void LiveTranscriber::launch(std::shared_ptr<Run> run) {
    // The worker fills this shared slot and the completion reads it after the worker is done, so
    // it needs no lock. A throwing engine service leaves it empty, which chosen treats like having
    // no model.
    auto choice = std::make_shared<std::optional<stt::OfflineSpeech::EngineChoice>>();
    auto engine = services_.engine;
    auto language = run->language;
    offMain(
        [choice, engine, language] {
            try {
                if (engine) *choice = engine(language);
            } catch (...) {
                choice->reset();
            }
        },
        [this, run, choice] { chosen(run, std::move(*choice)); }, false);
}

void LiveTranscriber::chosen(std::shared_ptr<Run> run, std::optional<stt::OfflineSpeech::EngineChoice> choice) {
    if (run->cancelled()) return exit(run);
    if (!choice || !choice->engine) {
        setPhase(Phase::noModel);
        return exit(run);
    }
    setModelName(live::liveModelName(choice->model.displayName));
    engine_ = choice->engine;
    model_ = choice->model;
    const bool downloaded = !choice->model.isBuiltIn();
    // Detection applies only when no language was asked for and the model is a downloaded one. A
    // built-in model without a requested language gets the system language below instead.
    autoLanguage_ = !run->language && downloaded;

    std::optional<std::string> language;
    if (run->language) language = Transcriber::engineLanguage(stt::STTLanguage::base(*run->language), downloaded);
    else if (!downloaded) language = stt::STTLanguage::base(services_.systemLanguage());
    stt::STTOptions options;
    options.language = language;
    options.vocabulary = prefs_.vocabulary();
    // Window passes need only segment times to confirm by; gapPass turns word times on for its own
    // calls.
    options.wordTimestamps = false;
    options.task = stt::STTTask::transcribe;
    options.addPunctuation = true;
    options_ = std::move(options);

    Engine engine = choice->engine;
    auto error = std::make_shared<std::exception_ptr>();
    const std::stop_token stop = run->stop.get_token();
    offMain(
        [engine, error, stop] {
            try {
                engine->prepare({}, stop);
            } catch (...) {
                *error = std::current_exception();
            }
        },
        [this, run, engine, error] { prepared(run, engine, *error); }, true);
}

void LiveTranscriber::prepared(std::shared_ptr<Run> run, Engine engine, std::exception_ptr error) {
    if (error) {
        // A failure after a cancel is expected, so it is neither logged nor shown as a failed
        // phase.
        if (run->cancelled()) return exit(run);
        logError(error);
        setPhase(Phase::failed);
        return exit(run);
    }
    if (run->cancelled()) {
        // The unload queued by start or cancel may have taken the engine lock before the
        // preparation did, so the engine is unloaded again now that it is prepared. The run ends
        // only after that, and whoever waits for its end sees the engine released.
        unloadInBackground(engine, [this, run] { exit(run); });
        return;
    }
    if (phase_ == Phase::loading) setPhase(Phase::running);
    run->lastRegularEnd = 0;
    iterate(run);
}

void LiveTranscriber::iterate(std::shared_ptr<Run> run) {
    for (;;) {
        // pass and gapPass return true when they finished on the spot, and the loop goes round
        // again. False means a worker is busy and its completion will call iterate, so the
        // function must return to keep a single chain of steps per run.
        if (run->cancelled()) return exit(run);
        // A transcript with a gap goes to the batch transcriber: closing passes would be wasted.
        if (closing_ && incomplete_) {
            setHypothesis("");
            return exit(run);
        }
        // With confirmed_ at 0 and the previous regular pass ending at 16000, a readable position
        // of 30000 gives idle, as only 14000 new samples came. At 40000 there are 24000, and a
        // pass over 0 to 40000 is due.
        const auto step = live::nextStep(closing_, feed_.readable(), confirmed_, run->lastRegularEnd);
        switch (step.kind) {
            case live::Step::Kind::end:
                // Once the closing has covered the feed, the gaps left are filled before the end.
                if (closing_ && !gaps_.empty() && feed_.readable() - confirmed_ < live::kClosingMin) {
                    if (!gapPass(run)) return;
                    break;
                }
                // A closing backlog above 720000 samples also ends here, with its gaps unfilled,
                // because the rest of the feed will not be covered by this run.
                return exit(run);
            case live::Step::Kind::behind:
                feed_.clear();
                setHypothesis("");
                setPhase(Phase::behind);
                // The field keeps the engine until start, cancel or release takes it.
                if (engine_) unloadInBackground(engine_, [this, run] { exit(run); });
                else exit(run);
                return;
            case live::Step::Kind::idle:
                // No window is due: time to fill a gap.
                if (!gaps_.empty()) {
                    if (!gapPass(run)) return;
                    break;
                }
                rest(run);
                return;
            case live::Step::Kind::pass:
                // Where a window is due as soon as a pass ends (a busy machine), a gap
                // left for an idle moment would wait until the stop, and the user with
                // it. While the loop keeps up, gaps go first; behind, the windows do.
                if (!closing_ && !gaps_.empty() && feed_.readable() - confirmed_ < live::kWindowLimit) {
                    if (!gapPass(run)) return;
                    break;
                }
                // Set before the pass, since a short silent window confirms nothing and returns at
                // once. With 20000 silent samples from position 0, the next check sees no new
                // audio and idles; without this line the same window would be chosen forever. A
                // window cut off at kWindowLimit leaves the end behind the readable position, so
                // catching up needs no wait.
                if (!closing_) run->lastRegularEnd = step.end;
                if (!pass(run, step.end, step.final)) return;
                break;
        }
    }
}

void LiveTranscriber::rest(const std::shared_ptr<Run>& run) {
    run->resting = true;
    // The number tells waits apart. If wait 1 is cut short and the run rests again as wait 2, the
    // timer of wait 1 finds resting set but the numbers 2 and 1 differ, so it does not start a
    // second chain.
    services_.idle([this, run, wait = ++run->idleWaits] {
        // A wait that the stop cut short, or an older one, wakes nothing.
        if (!run->resting || run->idleWaits != wait) return;
        run->resting = false;
        iterate(run);
    });
}

void LiveTranscriber::wake(const std::shared_ptr<Run>& run) {
    // A run that is not resting has a worker or completion under way that will reach iterate by
    // itself.
    if (!run->resting) return;
    run->resting = false;
    iterate(run);
}

bool LiveTranscriber::pass(const std::shared_ptr<Run>& run, int64_t end, bool final) {
    if (!engine_) return true;
    const int64_t from = confirmed_;
    auto w = std::make_shared<std::vector<float>>(feed_.window(from, end));
    const auto n = static_cast<int64_t>(w->size());
    if (n == 0) {
        // No audio is held for this stretch, so the position skips it. The lead is cleared because
        // its samples no longer adjoin the new position.
        confirmed_ = end;
        lead_.clear();
        return true;
    }
    if (live::isSilent(*w)) {
        if (auto target = live::silentTarget(n, end, final)) {
            // Silence is confirmed without an engine call. A silent regular window from 0 to 48000
            // moves the position to 40000, keeping the last 8000 samples in case a word begins at
            // the edge; a final window moves it to its end.
            if (*target > confirmed_) advance(*target);
            if (final) setHypothesis("");
        }
        return true;
    }
    auto call = std::make_shared<InFlight>();
    call->end = end;
    call->final = final;
    call->regular = !closing_;
    transcribe(run, w, passOptions(), call, [this, run, from, end, n, call](auto result, auto error) {
        passed(run, from, end, n, *call, std::move(result), error);
    });
    return false;
}

stt::STTOptions LiveTranscriber::passOptions() const {
    stt::STTOptions options = options_;
    // Once a result has fixed the language, later windows and gaps are transcribed in it instead
    // of being detected anew.
    if (autoLanguage_ && detected_) options.language = detected_;
    return options;
}

void LiveTranscriber::transcribe(const std::shared_ptr<Run>& run, std::shared_ptr<const std::vector<float>> samples,
                                 stt::STTOptions options, std::shared_ptr<InFlight> call, TranscribedHandler then) {
    Engine engine = engine_;
    auto result = std::make_shared<std::optional<stt::Transcript>>();
    auto error = std::make_shared<std::exception_ptr>();
    const std::stop_token stop = run->stop.get_token();
    call->samples = static_cast<int64_t>(samples->size());
    call->began = std::chrono::steady_clock::now();
    // Set before the worker starts, so the call can be found from this thread for as long as it
    // runs.
    inFlight_ = call;
    offMain(
        [engine, samples, options = std::move(options), stop, result, error] {
            try {
                *result = engine->transcribe(*samples, options, {}, stop);
            } catch (...) {
                *error = std::current_exception();
            }
        },
        [this, call, result, error, then = std::move(then)] {
            // start may have reset the field and a newer call may have taken it; only this call's
            // own entry is cleared.
            if (inFlight_ == call) inFlight_.reset();
            if (!*error) measure(*call);
            then(std::move(*result), *error);
        },
        true);
}

void LiveTranscriber::measure(const InFlight& call) {
    if (call.samples <= 0) return;
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - call.began).count();
    // Each new rate counts for half, so old calls fade quickly: 0.00001 held and 3.2 s for 160000
    // samples (0.00002) give 0.000015. The time includes any wait for the engine lock, as the
    // clock starts before the worker does.
    secondsPerSample_ = (secondsPerSample_ + took / static_cast<double>(call.samples)) / 2;
}

void LiveTranscriber::passed(std::shared_ptr<Run> run, int64_t from, int64_t end, int64_t n, const InFlight& call,
                             std::optional<stt::Transcript> result, std::exception_ptr error) {
    // Read from the call at completion and not from when it was started, because a regular pass
    // may have been made the last one in between.
    const bool final = call.final;
    // A result of a cancelled run is dropped; the loop's own check then ends it.
    if (run->cancelled()) return iterate(run);
    if (error || !result) {
        // A regular pass tries the same audio again, with more, next time (in a
        // closing pass, when it was made the last one at the stop). A failed
        // final pass would leave its audio out of the transcript, so the closing
        // ends there and the recording goes to the batch transcriber.
        if (!engineFailed(run, error) && final && !call.promoted) incomplete_ = true;
        return iterate(run);
    }
    // The limit counts failures in a row, so one good result starts the count over.
    failures_ = 0;
    if (autoLanguage_ && !detected_)
        if (auto language = live::detectedLanguage(*result)) detected_ = std::move(language);

    // The segment count serves as the next id because ids run from 0 without holes; live::merged
    // numbers them again after a gap is filled to keep that true.
    auto c = live::confirm(*result, from, end, n, final, static_cast<int64_t>(segments_.size()));
    if (c.lost) {
        // Set before queueGaps, which then takes nothing: filling gaps is wasted once the
        // transcript cannot be completed here.
        incomplete_ = true;
        dropGaps();
    }
    queueGaps(c.gaps);
    if (!c.appended.empty()) {
        auto all = segments_;
        all.insert(all.end(), c.appended.begin(), c.appended.end());
        setSegments(std::move(all));
    }
    if (c.position && *c.position > confirmed_) advance(*c.position);
    setHypothesis(final ? std::string() : std::move(c.hypothesis));
    if (closing_) reportProgress();
    iterate(run);
}

bool LiveTranscriber::engineFailed(const std::shared_ptr<Run>& run, std::exception_ptr error) {
    // The first two failures in a row return false and leave the run going; the third ends it.
    if (++failures_ < live::kFailureLimit) return false;
    logError(error);
    setPhase(Phase::failed);
    setHypothesis("");
    // exit leaves the feed of a cancelled run alone, and the stop requested next makes this run
    // count as one, so the feed is cleared here.
    feed_.clear();
    run->stop.request_stop();
    return true;
}

// ---- gaps ------------------------------------------------------------------

void LiveTranscriber::advance(int64_t p) {
    // Moves the position to p, which callers make sure lies ahead, and keeps lead_ as the audio
    // ending exactly there, at most kGapMargin long. From 100000 to 300000 the lead becomes 284000
    // to 300000. From 100000 to 108000 the 8000 new samples join the old ones and the oldest
    // beyond 16000 are cut off.
    const int64_t keepFrom = std::max(confirmed_, p - live::kGapMargin);
    std::vector<float> fresh = feed_.window(keepFrom, p);
    if (static_cast<int64_t>(fresh.size()) != p - keepFrom) {
        lead_.clear();  // the feed holds less than that: no context to keep
    } else {
        // The new samples start beyond the old position, so the old lead would not join up with
        // them.
        if (keepFrom > confirmed_) lead_.clear();
        lead_.insert(lead_.end(), fresh.begin(), fresh.end());
        if (static_cast<int64_t>(lead_.size()) > live::kGapMargin)
            lead_.erase(lead_.begin(), lead_.end() - live::kGapMargin);
    }
    confirmed_ = p;
    // Trimming comes last, because the lead was copied from the feed above.
    feed_.trim(p);
}

// Called before the position moves past the spans: their audio is still in the
// feed, and what lies before `confirmed_` in lead_.
void LiveTranscriber::queueGaps(const std::vector<live::Span>& spans) {
    if (spans.empty() || incomplete_) return;
    const int64_t leadStart = confirmed_ - static_cast<int64_t>(lead_.size());
    for (const live::Span& span : spans) {
        Gap gap{span, std::max(leadStart, span.start - live::kGapMargin), {}};
        const int64_t to = span.end + live::kGapMargin;
        // More than the engine keeps up with: the span is read from the file at the stop.
        if (gapAudio_ + (to - gap.audioStart) > live::kGapBacklogLimit) {
            // Only the positions are kept, so the audio held in memory stays within the limit
            // however many gaps a slow engine leaves.
            unheld_.push_back(span);
            continue;
        }
        // With confirmed_ at 100000 and a full lead from 84000, the span 104000 to 120000 wants
        // audio from 88000 to 136000. The lead gives its samples 4000 to 16000, and the feed the
        // 36000 from 100000 on.
        if (gap.audioStart < confirmed_)
            gap.audio.assign(lead_.begin() + (gap.audioStart - leadStart),
                             lead_.begin() + (std::min(to, confirmed_) - leadStart));
        if (to > confirmed_) {
            const auto rest = feed_.window(std::max(gap.audioStart, confirmed_), to);
            gap.audio.insert(gap.audio.end(), rest.begin(), rest.end());
        }
        // Counts what was really copied, as the feed may hold less than the margin asks for;
        // gapPass subtracts the same size.
        gapAudio_ += static_cast<int64_t>(gap.audio.size());
        gaps_.push_back(std::move(gap));
    }
}

void LiveTranscriber::dropGaps() {
    gaps_.clear();
    // The total must follow the queue, or later gaps would be refused for audio that is no longer
    // held.
    gapAudio_ = 0;
    unheld_.clear();
}

bool LiveTranscriber::gapPass(const std::shared_ptr<Run>& run) {
    auto gap = std::make_shared<Gap>(std::move(gaps_.front()));
    gaps_.pop_front();
    gapAudio_ -= static_cast<int64_t>(gap->audio.size());
    // True without a transcription: the gap has already left the queue, so the loop still gets on.
    if (!engine_ || gap->audio.empty()) return true;
    stt::STTOptions options = passOptions();
    options.wordTimestamps = true;  // the words are placed one by one
    // Points at the gap's audio while sharing ownership of the whole gap, so the samples stay
    // alive for the worker without a copy.
    auto audio = std::shared_ptr<const std::vector<float>>(gap, &gap->audio);
    transcribe(run, std::move(audio), std::move(options), std::make_shared<InFlight>(),
               [this, run, gap](auto result, auto error) { gapPassed(run, gap, std::move(result), error); });
    return false;
}

void LiveTranscriber::gapPassed(std::shared_ptr<Run> run, std::shared_ptr<Gap> gap,
                                std::optional<stt::Transcript> result, std::exception_ptr error) {
    if (run->cancelled()) return iterate(run);
    if (error || !result) {
        // The gap stays open: the transcript cannot be handed over.
        incomplete_ = true;
        dropGaps();
        // Counts towards the same limit as failed windows. The return value does not matter here,
        // since the transcript is marked incomplete either way.
        engineFailed(run, error);
        return iterate(run);
    }
    failures_ = 0;
    // The current segments are passed along so that an edge word they already hold is not added
    // twice. An empty result still closes the gap: the engine found no words there.
    auto filled = live::fill(*result, gap->audioStart, gap->span, segments_);
    if (!filled.empty()) setSegments(live::merged(segments_, std::move(filled)));
    // A gap that reaches the confirmed position held the words a full window only
    // showed as its hypothesis: they are in the transcript now.
    if (gap->span.end >= confirmed_) setHypothesis("");
    if (closing_) reportProgress();
    iterate(run);
}

void LiveTranscriber::exit(const std::shared_ptr<Run>& run) {
    if (run->ended) return;
    // After no model, a failed preparation or falling behind the feed stops taking
    // audio; a cancelled or closing run leaves it to start, cancel or finish.
    if (!closing_ && !run->cancelled()) feed_.clear();
    // Set before the waiters run, so that looping() already reports false to them. The list is
    // moved out first, so each waiter is called once.
    run->ended = true;
    auto waiters = std::move(run->whenEnded);
    for (auto& w : waiters) w();
}

}  // namespace quorilo::transcription
