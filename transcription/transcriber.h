#pragma once
// Turns queued notes into transcripts, one note at a time, in the library's order.
// Lives on the Qt main thread; the engine choice, audio loading and the pipeline
// run on a worker thread whose results come back through queued calls. Results
// of a job that is no longer current (cancelled, or the transcriber gone) are dropped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <QObject>

#include "stt/offline_speech.h"
#include "stt/speaker_diarizer.h"
#include "transcription/activity_assertion.h"

namespace quorilo::library {
class Library;
class Prefs;
}  // namespace quorilo::library

namespace quorilo::transcription {

// Called after a note's transcript is saved (the study cards' drafts).
class TranscriptionHook {
public:
    virtual ~TranscriptionHook() = default;
    virtual void afterTranscribe(int64_t noteId) = 0;
};

class Transcriber final : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The model and engine for a note's language (none: detect); runs on the worker.
        std::function<std::optional<stt::OfflineSpeech::EngineChoice>(const std::optional<std::string>&)> engine;
        // A new diarizer for one job when speakers are wanted.
        std::function<std::unique_ptr<stt::SpeakerDiarizer>()> diarizer;
        std::shared_ptr<ActivityAssertion> activity;  // may be null
        TranscriptionHook* hook = nullptr;            // may be null
        // Wall-clock seconds for the real-time factor.
        std::function<double()> now;
    };

    Transcriber(library::Library& library, library::Prefs& prefs, Services services, QObject* parent = nullptr);
    ~Transcriber() override;

    // The instance the application installed (app/Services builds it).
    static Transcriber& shared();
    static void install(Transcriber* instance);

    // Queues the note (language "auto" means detect) and starts the queue; a note without audio is ignored.
    void enqueue(int64_t noteId, const std::optional<std::string>& language = std::nullopt);
    // Stops the note's job if it runs and takes the note out of the queue.
    void cancel(int64_t noteId);
    // Starts the next queued, not trashed, note when no job runs.
    void pump();

    // The quit: stops the running job and waits for its worker at most `limit`.
    // A worker still busy then (loading a model, which nothing interrupts) is
    // let go: it ends on its own and hands nothing back, and its note stays
    // running in the library, which queues it again at the next launch. Nothing
    // starts afterwards. False when a worker was let go.
    bool stopFor(std::chrono::milliseconds limit);
    static constexpr std::chrono::milliseconds kQuitWait{2000};

    std::optional<int64_t> current() const;
    bool holdsActivity() const { return activityToken_ != nullptr; }

    // The code handed to a downloaded model for a base language code.
    static std::string engineLanguage(const std::string& base, bool downloaded);

signals:
    // A job ended (done, failed, no model, or cancelled); for observers and tests.
    void jobEnded(qint64 noteId);

private:
    struct Job;

    void run(std::shared_ptr<Job> job);
    void engineChosen(std::shared_ptr<Job> job, std::optional<stt::OfflineSpeech::EngineChoice> choice);
    void transcribed(std::shared_ptr<Job> job, std::optional<stt::Transcript> transcript, int64_t durationMs,
                     std::exception_ptr error);
    void endJob(const std::shared_ptr<Job>& job);
    bool isCurrent(const std::shared_ptr<Job>& job) const { return job_ == job; }
    void applyProgress(const std::shared_ptr<Job>& job, double fraction);

    library::Library& library_;
    library::Prefs& prefs_;
    Services services_;
    std::shared_ptr<Job> job_;
    std::shared_ptr<void> activityToken_;
    bool stopped_ = false;
};

}  // namespace quorilo::transcription
