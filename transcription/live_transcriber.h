#pragma once
// The transcript of the recording that is running: confirmed segments and, after
// them, a hypothesis for the audio not yet confirmed. Where the confirmed
// position passed over words it did not keep (too low a confidence, or left in
// the hypothesis of a full window), that span is transcribed again before the
// next window (while the loop keeps up; otherwise when no window is due), or at
// the stop, and its words put in place. At the stop it
// transcribes what is left and hands its transcript over to the note when it
// covers the whole recording without a gap. What it cannot transcribe from the
// audio it holds (it fell behind, too much was left at the stop, or it passed
// over more than it keeps) is transcribed from the recording's file, so that
// only an engine failure sends the whole recording to the batch transcriber.
//
// Audio held in memory: the feed's unconfirmed backlog (at most the behind
// limit, 120 s), up to 120 s of passed-over spans with their margins, and one
// second before the confirmed position; spans beyond that are kept as
// positions only and read from the file at the stop.
//
// A main-thread object. The engine choice and every engine call run on worker
// threads, one engine call at a time, and come back through queued calls; the
// loop checks after each of them whether its run was cancelled, so a late result
// of an old run never touches the current state.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QTimer>

#include "stt/model_descriptor.h"
#include "stt/offline_speech.h"
#include "stt/stt_options.h"
#include "stt/transcript.h"
#include "transcription/live_audio_feed.h"
#include "transcription/live_loop.h"
#include "transcription/transcriber.h"

namespace quorilo::library {
class Library;
class Prefs;
}  // namespace quorilo::library

namespace quorilo::transcription {

class LiveTranscriber final : public QObject {
    Q_OBJECT
public:
    enum class Phase { off, loading, running, noModel, behind, failed };

    struct Services {
        // The model and a new, unprepared engine for a language (none: detect); runs on a worker.
        std::function<std::optional<stt::OfflineSpeech::EngineChoice>(const std::optional<std::string>&)> engine;
        // The base code of the first preferred system language, "en" when there is none.
        std::function<std::string()> systemLanguage;
        // Calls `wake` back on the main thread after the loop's idle wait (250 ms).
        std::function<void(std::function<void()> wake)> idle;
        TranscriptionHook* hook = nullptr;  // may be null
        // Status keys to the user's wording (L::raw).
        std::function<std::string(const std::string&)> text;
        // One error line for the log.
        std::function<void(const std::string&)> log;
    };
    using FinishHandler = std::function<void(std::optional<stt::Transcript>)>;

    LiveTranscriber(library::Library& library, library::Prefs& prefs, Services services, QObject* parent = nullptr);
    ~LiveTranscriber() override;

    // The instance the application installed (app/Services builds it).
    static LiveTranscriber& shared();
    static void install(LiveTranscriber* instance);

    // Stops any earlier live transcription and starts one (none: detect the language).
    void start(const std::optional<std::string>& language);
    // Transcribes what is left, stops, and hands `done` the live transcript when it
    // covers the recording (none otherwise). What the audio it holds does not
    // cover is read from the file that recorded() names. `done` runs on the main
    // thread, at once when there is nothing to wait for; the engine is given
    // back after it.
    void finish(int64_t durationMs, FinishHandler done);
    // The recording's audio file, on the feed's timeline (the recorders hand the
    // feed what they write), or none when the save has none; told once after
    // finish(). The file must stay until finish() is done.
    void recorded(std::optional<std::filesystem::path> file);
    // The note the recording became, while finish() still works: it shows as
    // being transcribed (running, with the closing's progress), never as
    // untranscribed. A crash meanwhile leaves it running, which the next launch
    // puts back in the queue.
    void finishing(int64_t noteId);
    // "Cancel transcription" of the note that finish() works for: the finish
    // ends at once with nothing, and the note is neither adopted nor to be queued.
    void dismiss(int64_t noteId);
    bool dismissed(int64_t noteId) const { return dismissedNote_ == noteId; }
    // The program quits: a finish does not read the recording's file (its note
    // is queued and transcribed after the next launch, whether or not
    // auto-transcribe is on: the user saw its transcript), so the quit waits no
    // longer than the closing passes over the audio held.
    void quitting();
    // Makes the transcript the note's when allowed; false leaves the note to the
    // batch transcriber (a note marked by finishing() is no longer running then),
    // unless it was dismissed.
    bool adopt(const std::optional<stt::Transcript>& result, int64_t noteId);
    // Drops the live transcription at once.
    void cancel();

    std::string text() const;
    std::optional<std::string> statusText() const;

    Phase phase() const { return phase_; }
    const std::vector<stt::Segment>& segments() const { return segments_; }
    const std::string& hypothesis() const { return hypothesis_; }
    const std::optional<std::string>& modelName() const { return modelName_; }
    LiveAudioFeed& feed() { return feed_; }

    // For tests and diagnostics.
    int64_t confirmed() const { return confirmed_; }
    const std::optional<std::string>& detected() const { return detected_; }
    const stt::STTOptions& options() const { return options_; }
    const std::optional<stt::ModelDescriptor>& model() const { return model_; }
    bool looping() const;
    bool holdsEngine() const { return engine_ != nullptr; }
    // Spans whose passed-over words wait to be transcribed again.
    size_t pendingGaps() const { return gaps_.size(); }

    static bool isSilent(std::span<const float> samples);

signals:
    void phaseChanged();
    void segmentsChanged();
    void hypothesisChanged();
    void modelNameChanged();

private:
    // One run of the loop, from the engine choice to its exit. Cancelling it is
    // how start, cancel and the third engine failure stop the loop.
    struct Run {
        std::optional<std::string> language;
        std::stop_source stop;
        int64_t lastRegularEnd = 0;
        // The loop rests in its idle wait (the latest of them), which the stop cuts short.
        bool resting = false;
        uint64_t idleWaits = 0;
        bool ended = false;
        std::vector<std::function<void()>> whenEnded;

        bool cancelled() const { return stop.stop_requested(); }
    };
    // One finish(), from the stop to its handler.
    struct Finishing {
        int64_t durationMs = 0;
        FinishHandler done;
        // Dismissed, cancelled or quitting: nothing more is transcribed.
        std::stop_source stop;
        // Spans to read from the recording's file, in time order.
        std::vector<live::Span> fromFile;
        bool waitingForFile = false;
        bool reading = false;
        // The file's samples, once it was read: the recording is covered to there.
        std::optional<int64_t> fileEnd;
        // The quit left the file unread.
        bool cutByQuit = false;
    };
    struct FileRead;
    // The engine call under way: what it covers and when it began (for the
    // closing's progress), and whether its pass is the last one.
    struct InFlight {
        int64_t end = 0;
        int64_t samples = 0;
        std::chrono::steady_clock::time_point began;
        bool final = false;
        bool promoted = false;  // a regular pass made the last one at the stop
        bool regular = false;
        std::shared_ptr<std::atomic<double>> reported = std::make_shared<std::atomic<double>>(0.0);
    };
    using Engine = std::shared_ptr<stt::TranscriptionEngine>;
    // A span the confirmed position passed over, with the audio around it.
    struct Gap {
        live::Span span;
        int64_t audioStart = 0;
        std::vector<float> audio;
    };

    // The loop (one run from the engine choice to its exit).
    void launch(std::shared_ptr<Run> run);
    void chosen(std::shared_ptr<Run> run, std::optional<stt::OfflineSpeech::EngineChoice> choice);
    void prepared(std::shared_ptr<Run> run, Engine engine, std::exception_ptr error);
    void iterate(std::shared_ptr<Run> run);
    // The idle wait (services_.idle), and its end before its time.
    void rest(const std::shared_ptr<Run>& run);
    void wake(const std::shared_ptr<Run>& run);
    // True when the pass ended without waiting; otherwise it resumes the loop itself.
    bool pass(const std::shared_ptr<Run>& run, int64_t end, bool final);
    void passed(std::shared_ptr<Run> run, int64_t from, int64_t end, int64_t n, const InFlight& call,
                std::optional<stt::Transcript> result, std::exception_ptr error);
    // Runs the engine over `samples` on a worker; `then` gets its result on the main thread.
    using TranscribedHandler = std::function<void(std::optional<stt::Transcript>, std::exception_ptr)>;
    void transcribe(const std::shared_ptr<Run>& run, std::shared_ptr<const std::vector<float>> samples,
                    stt::STTOptions options, std::shared_ptr<InFlight> call, TranscribedHandler then);
    // Takes the engine's pace from a call that ended.
    void measure(const InFlight& call);
    // The options of a pass: the detected language once there is one.
    stt::STTOptions passOptions() const;
    // Transcribes the oldest waiting gap; returns as pass() does.
    bool gapPass(const std::shared_ptr<Run>& run);
    void gapPassed(std::shared_ptr<Run> run, std::shared_ptr<Gap> gap, std::optional<stt::Transcript> result,
                   std::exception_ptr error);
    // Counts an engine failure in a row; the limit's one ends the live transcript (true).
    bool engineFailed(const std::shared_ptr<Run>& run, std::exception_ptr error);
    // Moves the confirmed position to p and trims the feed there, keeping the
    // audio just before it for the context of a later gap's pass.
    void advance(int64_t p);
    void queueGaps(const std::vector<live::Span>& spans);
    void dropGaps();
    void exit(const std::shared_ptr<Run>& run);

    // The finish after the loop: what is left to read from the recording's file.
    void afterLoop(const std::shared_ptr<Finishing>& f);
    void readFile(const std::shared_ptr<Finishing>& f);
    void filled(const std::shared_ptr<Finishing>& f, const std::shared_ptr<FileRead>& read);
    // Hands `done` its transcript (when kept) and gives the engine back. `f` is
    // taken by value: callers pass finishing_, which this resets.
    void conclude(std::shared_ptr<Finishing> f, bool kept);
    // The recording's end as finish() counts it.
    int64_t recordingEnd(const Finishing& f) const;
    // A regular pass still with the engine when the recording stops becomes the
    // final one when nothing but silence follows its window.
    void promoteInFlight();

    // The audio the finish has still to transcribe, and the note's share done.
    int64_t closingLeft() const;
    void reportProgress();

    void unloadInBackground(Engine engine, std::function<void()> then = {});

    // Runs `work` on a worker thread and `then` on the main thread afterwards.
    // With `engineCall`, the work waits for any other engine call to end first.
    void offMain(std::function<void()> work, std::function<void()> then, bool engineCall);

    void setPhase(Phase p);
    void setSegments(std::vector<stt::Segment> s);
    void setHypothesis(std::string h);
    void setModelName(std::optional<std::string> n);
    void logError(std::exception_ptr error);

    library::Library& library_;
    library::Prefs& prefs_;
    Services services_;

    Phase phase_ = Phase::off;
    std::vector<stt::Segment> segments_;
    std::string hypothesis_;
    std::optional<std::string> modelName_;
    LiveAudioFeed feed_;
    Engine engine_;
    std::optional<stt::ModelDescriptor> model_;
    stt::STTOptions options_;
    bool autoLanguage_ = false;
    std::optional<std::string> detected_;
    std::shared_ptr<Run> loop_;
    int64_t confirmed_ = 0;
    bool closing_ = false;
    int64_t failures_ = 0;
    // Part of the recording's speech never reached the transcript: a closing pass
    // failed, or the confirmed position moved past words that were not appended.
    // Such a transcript is not handed over; the batch transcriber does the note.
    bool incomplete_ = false;
    // Passed-over spans waiting for their pass, and the audio they hold.
    std::deque<Gap> gaps_;
    int64_t gapAudio_ = 0;
    // Up to live::kGapMargin samples just before `confirmed_` (trimmed from the feed).
    std::vector<float> lead_;
    // Spans passed over beyond what gaps_ may hold: read from the file at the stop.
    std::vector<live::Span> unheld_;
    // The regular or closing pass with the engine now.
    std::shared_ptr<InFlight> inFlight_;
    // How long the engine takes per sample of audio here and now (the passes' measure).
    double secondsPerSample_ = 0.5 / live::kSampleRate;

    // The finish under way, the note it shows as transcribed, the closing's
    // work at its start (samples) and the share of it shown.
    std::shared_ptr<Finishing> finishing_;
    std::optional<int64_t> finishingNote_;
    std::optional<int64_t> dismissedNote_;
    // The last finish was cut short by the quit: its note is queued, not left untranscribed.
    bool cutByQuit_ = false;
    int64_t closingWork_ = 0;
    double shownProgress_ = 0;
    QTimer progressTick_;
    // The recording's file (recorded()), once told.
    bool recordingTold_ = false;
    std::optional<std::filesystem::path> recording_;
    bool quitting_ = false;

    // Engines are driven by one thread at a time, so an unload waits for a
    // transcription still running on the same engine.
    std::shared_ptr<std::mutex> engineCalls_ = std::make_shared<std::mutex>();
    std::map<uint64_t, std::thread> workers_;
    uint64_t nextWorker_ = 0;
};

}  // namespace quorilo::transcription
