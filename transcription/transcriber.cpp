/*
 * Runs queued notes through speech recognition one after another, with all state changes on the
 * thread that owns the transcriber. A job goes from pump to run, then through two workers in turn:
 * the first chooses the engine, the second loads the audio and transcribes it. Each worker posts
 * its result back, to engineChosen and then transcribed, which join it before going on. These
 * paths finish in endJob, which frees the slot and pumps again. The library's note status serves
 * as the queue, so no separate list is kept.
 */
#include "transcription/transcriber.h"

#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <typeinfo>

#include <QCoreApplication>

#include "library/installed.h"
#include "library/library.h"
#include "library/prefs.h"
#include "stt/audio_loader.h"
#include "stt/engines/voiceprint_diarizer.h"
#include "stt/model_store.h"
#include "stt/stt_error.h"
#include "stt/stt_language.h"
#include "stt/stt_pipeline.h"
#include "transcription/speech_models.h"
#include "transcription/study_hook.h"

namespace quorilo::transcription {

using library::TranscriptStatus;

// One note's passage through the queue. Each worker's closure shares ownership, so a detached
// worker can still use its job after the transcriber has dropped it.
struct Transcriber::Job {
    int64_t noteId = 0;
    std::optional<std::string> language;  // the note's; none: detect
    std::stop_source stop;
    std::thread worker;
    std::future<void> workerEnded;  // ready once the worker has returned
    std::optional<stt::OfflineSpeech::EngineChoice> choice;
    double start = 0;
    bool finished = false;  // the outcome is being written: progress reports no longer apply

    // The worker reaches its transcriber only through post(), and only while
    // the transcriber holds on to it (see letGo).
    std::mutex lock;
    // Guarded by lock once a worker runs; null means the job was let go, after which post() and
    // keep() refuse.
    Transcriber* owner = nullptr;
    std::filesystem::path temporary;  // the worker's sample file, removed when it is let go

    // The previous worker must be joined first, because assigning to a joinable std::thread
    // terminates the program.
    void startWorker(std::function<void()> work) {
        std::promise<void> ended;
        workerEnded = ended.get_future();
        worker = std::thread([work = std::move(work), ended = std::move(ended)]() mutable {
            work();
            // Signalled only at thread exit, so when the future is ready a join has practically
            // nothing left to wait for.
            ended.set_value_at_thread_exit();
        });
    }
    void post(std::function<void()> fn) {
        // Holding the lock across the check and the posting keeps letGo from cutting off the owner
        // in between.
        std::lock_guard guard(lock);
        if (owner) QMetaObject::invokeMethod(owner, std::move(fn), Qt::QueuedConnection);
    }
    // The worker's temporary file, removed with the job if it is let go; false
    // (and the file removed) when it was let go already.
    bool keep(const std::filesystem::path& file) {
        // Under the same lock as letGo, so the file has one remover whichever comes first: letGo
        // finds the recorded path, or this sees no owner and removes the file here.
        std::lock_guard guard(lock);
        if (!owner) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
            return false;
        }
        temporary = file;
        return true;
    }
    void join() {
        if (worker.joinable()) worker.join();
    }
    // Waits for the worker at most `limit`; one still busy is detached and
    // cut off from the transcriber. False when it was let go.
    bool letGo(std::chrono::milliseconds limit) {
        // std::thread has no timed join, so the future supplies the limit. With no worker started,
        // both tests fail and the join below does nothing.
        if (worker.joinable() && workerEnded.valid() &&
            workerEnded.wait_for(limit) != std::future_status::ready) {
            std::lock_guard guard(lock);
            owner = nullptr;
            worker.detach();
            std::error_code ignored;
            if (!temporary.empty()) std::filesystem::remove(temporary, ignored);
            return false;
        }
        join();
        return true;
    }
};

namespace {
// The error's own textual form for the log: its type, and the toolkit's kind.
std::string describeForLog(const std::exception& e) {
    if (auto* stt = dynamic_cast<const stt::STTError*>(&e))
        return "STTError(" + std::to_string(static_cast<int>(stt->kind())) + "): " + stt->message();
    return std::string(typeid(e).name()) + ": " + e.what();
}
}  // namespace

Transcriber::Transcriber(library::Library& library, library::Prefs& prefs, Services services, QObject* parent)
    : QObject(parent), library_(library), prefs_(prefs), services_(std::move(services)) {
    if (!services_.now)
        services_.now = [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
}

Transcriber::~Transcriber() {
    // Unlike stopFor, this waits without a limit, since the worker posts to this object through a
    // raw pointer.
    if (job_) {
        job_->stop.request_stop();
        job_->join();
    }
}

bool Transcriber::stopFor(std::chrono::milliseconds limit) {
    // Set before anything else so that pump starts nothing more, even when no job is running now.
    stopped_ = true;
    if (!job_) return true;
    job_->stop.request_stop();
    const bool ended = job_->letGo(limit);
    // A run() call still waiting in the event loop then fails isCurrent and does nothing.
    job_.reset();
    activityToken_.reset();
    return ended;
}

Transcriber& Transcriber::shared() { return library::Installed<Transcriber>::require("Transcriber"); }

void Transcriber::install(Transcriber* instance) { library::Installed<Transcriber>::install(instance); }

std::optional<int64_t> Transcriber::current() const {
    return job_ ? std::optional<int64_t>(job_->noteId) : std::nullopt;
}

// Only two codes differ, and only for downloaded models: "fil" becomes "tl" and "jv" becomes "jw",
// while a built-in model gets "fil" unchanged.
std::string Transcriber::engineLanguage(const std::string& base, bool downloaded) {
    if (!downloaded) return base;
    if (base == "fil") return "tl";
    if (base == "jv") return "jw";
    return base;
}

void Transcriber::enqueue(int64_t noteId, const std::optional<std::string>& language) {
    auto note = library_.note(noteId);
    if (!note || !library_.hasAudio(*note)) return;
    // The note's job is running: it transcribes the note, which stays shown as running.
    if (job_ && job_->noteId == noteId && !job_->stop.stop_requested() &&
        note->status == TranscriptStatus::running)
        return;
    library_.update(noteId, [&](library::Note& n) {
        // No argument keeps the note's language, "auto" clears it so that it is detected, and any
        // other value replaces it.
        if (language) n.language = *language == "auto" ? std::nullopt : language;
        n.status = TranscriptStatus::queued;
        n.progress = 0;
        n.error.reset();
    });
    pump();
}

void Transcriber::cancel(int64_t noteId) {
    // This only asks the worker to stop. The job keeps its slot until its posted result reaches
    // endJob, so a note queued again meanwhile waits for that.
    if (job_ && job_->noteId == noteId) job_->stop.request_stop();
    if (!library_.note(noteId)) return;
    // A note transcribed earlier goes back to done, because its old transcript is still there;
    // otherwise it returns to none.
    const bool hasTranscript = library_.transcript(noteId).has_value();
    library_.update(noteId, [&](library::Note& n) {
        n.status = hasTranscript ? TranscriptStatus::done : TranscriptStatus::none;
        n.progress = 0;
    });
}

void Transcriber::pump() {
    if (job_ || stopped_) return;
    std::optional<int64_t> next;
    // The first match in the library's order wins; a trashed note is passed over but keeps its
    // queued status.
    for (const auto& n : library_.notes())
        if (n.status == TranscriptStatus::queued && !n.trashedAt) {
            next = n.id;
            break;
        }
    if (!next) return;
    auto job = std::make_shared<Job>();
    job->noteId = *next;
    job->owner = this;
    // Occupies the slot before run() is reached, so further pump() calls in the meantime return
    // early.
    job_ = job;
    if (!activityToken_ && services_.activity) activityToken_ = services_.activity->begin("Transcribing");
    // Started from the event loop, as a task of its own, so a caller of pump() never runs a job inline.
    QMetaObject::invokeMethod(this, [this, job] { run(job); }, Qt::QueuedConnection);
}

void Transcriber::run(std::shared_ptr<Job> job) {
    // stopFor may have dropped the job between the posting of this call and its delivery.
    if (!isCurrent(job)) return;
    auto note = library_.note(job->noteId);
    if (!note || job->stop.stop_requested()) return endJob(job);
    if (!library_.audioPath(*note)) {
        // Nothing to transcribe; taking it out of the queue keeps the next pump from taking it again at once.
        library_.update(job->noteId, [](library::Note& n) { n.status = TranscriptStatus::none; });
        return endJob(job);
    }
    job->language = note->language;
    library_.update(job->noteId, [](library::Note& n) {
        n.status = TranscriptStatus::running;
        n.progress = 0;
    });
    Transcriber* self = this;
    job->startWorker([self, job, engine = services_.engine] {
        std::optional<stt::OfflineSpeech::EngineChoice> choice;
        try {
            if (engine) choice = engine(job->language);
        } catch (...) {
            // An engine choice that throws counts as no choice, and engineChosen reports it as
            // "no_model".
            choice.reset();
        }
        job->post([self, job, choice = std::move(choice)]() mutable { self->engineChosen(job, std::move(choice)); });
    });
}

void Transcriber::engineChosen(std::shared_ptr<Job> job, std::optional<stt::OfflineSpeech::EngineChoice> choice) {
    // The worker has already posted its result, so this wait is short, and it frees the thread
    // slot for the second worker.
    job->join();
    if (!isCurrent(job)) return;
    // A cancel that came while the engine was being chosen stays a cancel.
    if (job->stop.stop_requested()) return endJob(job);
    if (!choice || !choice->engine) {
        // The status becomes none rather than failed; the error text alone tells that a model was
        // lacking.
        library_.update(job->noteId, [](library::Note& n) {
            n.status = TranscriptStatus::none;
            n.error = "no_model";
        });
        return endJob(job);
    }
    job->choice = std::move(choice);

    stt::STTOptions options;
    if (job->language)
        options.language = engineLanguage(stt::STTLanguage::base(*job->language), !job->choice->model.isBuiltIn());
    options.vocabulary = prefs_.vocabulary();
    options.wordTimestamps = true;
    options.task = stt::STTTask::transcribe;
    options.addPunctuation = true;
    // Shared rather than unique because startWorker takes a std::function, whose captures must be
    // copyable.
    std::shared_ptr<stt::SpeakerDiarizer> diarizer;
    if (prefs_.diarization() && services_.diarizer) diarizer = services_.diarizer();

    // Read again, since the note or its audio may have gone while the engine was being chosen.
    auto note = library_.note(job->noteId);
    auto audio = note ? library_.audioPath(*note) : std::nullopt;
    if (!audio) return endJob(job);
    // Timing begins after the engine choice, so the real-time factor covers audio loading and
    // transcription but not that choice.
    job->start = services_.now();

    Transcriber* self = this;
    auto engine = job->choice->engine;
    job->startWorker([self, job, engine, diarizer, options, file = *audio] {
        std::optional<stt::Transcript> transcript;
        int64_t durationMs = 0;
        std::exception_ptr error;
        std::filesystem::path wav;
        try {
            const auto stop = job->stop.get_token();
            auto samples = stt::AudioLoader::loadSamples(file, 16000, stop);
            // At 16000 Hz a millisecond is 16 samples: 16010 samples give 1000 ms and are cut to
            // 16000 below. Fewer than 16 give 0, and the pipeline is skipped.
            durationMs = static_cast<int64_t>(samples.size()) / 16;
            if (durationMs > 0) {
                samples.resize(static_cast<size_t>(durationMs) * 16);
                wav = stt::AudioLoader::temporaryWAV(samples);
                if (!job->keep(wav)) throw stt::CancellationError();
                // Called while the pipeline works, so it touches no library state and only posts
                // the fraction; reports from other phases are dropped.
                auto progress = [self, job](const stt::STTProgress& p) {
                    if (p.phase != stt::STTProgress::Phase::transcribing || !p.fraction) return;
                    const double f = *p.fraction;
                    job->post([self, job, f] { self->applyProgress(job, f); });
                };
                transcript = stt::STTPipeline::transcribe(wav, *engine, options, diarizer.get(), {}, progress, stop);
            }
        } catch (...) {
            error = std::current_exception();
        }
        // Reached after success and failure alike, since the catch above keeps the exception for
        // transcribed().
        if (!wav.empty()) {
            std::error_code ignored;
            std::filesystem::remove(wav, ignored);
        }
        job->post([self, job, transcript = std::move(transcript), durationMs, error]() mutable {
            self->transcribed(job, std::move(transcript), durationMs, error);
        });
    });
}

void Transcriber::applyProgress(const std::shared_ptr<Job>& job, double fraction) {
    // A report that arrives after its job ended or was cancelled must not overwrite the final progress.
    if (!isCurrent(job) || job->finished || job->stop.stop_requested()) return;
    library_.setProgress(job->noteId, fraction);
}

void Transcriber::transcribed(std::shared_ptr<Job> job, std::optional<stt::Transcript> transcript, int64_t durationMs,
                              std::exception_ptr error) {
    job->join();
    if (!isCurrent(job)) return;
    job->finished = true;
    // cancel() has already written the note's status, so the result is dropped without touching
    // the note.
    if (job->stop.stop_requested()) return endJob(job);
    if (error) {
        std::string message = "Unknown error";
        std::string logged = message;
        bool cancelled = false;
        try {
            std::rethrow_exception(error);
        } catch (const stt::STTError& e) {
            cancelled = stt::isCancellation(e);
            message = e.message();
            logged = describeForLog(e);
        } catch (const std::exception& e) {
            cancelled = stt::isCancellation(e);
            message = e.what();
            logged = describeForLog(e);
        } catch (...) {
        }
        if (!cancelled) {
            std::fprintf(stderr, "Quorilo error: %s\n", logged.c_str());
            library_.update(job->noteId, [&](library::Note& n) {
                n.status = TranscriptStatus::failed;
                n.error = message;
            });
        }
        return endJob(job);
    }
    // Audio shorter than a millisecond ends as done with no transcript saved, not as a failure.
    if (durationMs == 0 || !transcript) {
        library_.update(job->noteId, [](library::Note& n) { n.status = TranscriptStatus::done; });
        return endJob(job);
    }
    // The length measured from the decoded samples replaces whatever duration the pipeline
    // reported.
    transcript->duration = static_cast<double>(durationMs) / 1000.0;
    library_.saveTranscript(job->noteId, *transcript);
    const double elapsed = services_.now() - job->start;
    const std::string modelId = job->choice->model.id();
    library_.update(job->noteId, [&](library::Note& n) {
        n.status = TranscriptStatus::done;
        n.progress = 1;
        n.modelId = modelId;
        if (!n.language) n.detectedLanguage = transcript->language;
        // Processing time over audio time: 30 seconds spent on 60 seconds of audio give 0.5, and
        // lower is faster.
        n.rtf = elapsed / (static_cast<double>(durationMs) / 1000.0);
    });
    // Comes after saveTranscript, so the audio goes only once its text is stored; a protected note
    // keeps its audio.
    if (prefs_.deleteAudioAfter())
        if (auto n = library_.note(job->noteId); n && !n->isProtected) library_.deleteAudio({job->noteId});
    if (services_.hook) services_.hook->afterTranscribe(job->noteId);
    endJob(job);
}

void Transcriber::endJob(const std::shared_ptr<Job>& job) {
    job->join();
    job->finished = true;
    const int64_t id = job->noteId;
    // The slot is freed before the signal, so a listener that enqueues a note can start the next
    // job itself; the pump below then finds it taken and returns.
    if (job_ == job) job_.reset();
    activityToken_.reset();
    emit jobEnded(id);
    pump();
}

}  // namespace quorilo::transcription
