#pragma once
// The transcript of the recording that is running: confirmed segments and, after
// them, a hypothesis for the audio not yet confirmed. Where the confirmed
// position passed over words it did not keep (too low a confidence, or left in
// the hypothesis of a full window), that span is transcribed again while no
// window is due, or at the stop, and its words put in place. At the stop it
// transcribes what is left and hands its transcript over to the note when it
// covers the whole recording without a gap.
//
// A main-thread object. The engine choice and every engine call run on worker
// threads, one engine call at a time, and come back through queued calls; the
// loop checks after each of them whether its run was cancelled, so a late result
// of an old run never touches the current state.
#include <cstdint>
#include <deque>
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
    // covers the recording (none otherwise). `done` runs on the main thread, at once
    // when there is nothing to wait for.
    void finish(int64_t durationMs, FinishHandler done);
    // The note the recording became, while finish() still works: it shows as
    // being transcribed (running, with the closing's progress), never as
    // untranscribed. A crash meanwhile leaves it running, which the next launch
    // puts back in the queue.
    void finishing(int64_t noteId);
    // Makes the transcript the note's when allowed; false leaves the note to the
    // batch transcriber (a note marked by finishing() is no longer running then).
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
    struct Run;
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
    // True when the pass ended without waiting; otherwise it resumes the loop itself.
    bool pass(const std::shared_ptr<Run>& run, int64_t end, bool final);
    void passed(std::shared_ptr<Run> run, int64_t from, int64_t end, int64_t n, bool final,
                std::optional<stt::Transcript> result, std::exception_ptr error);
    // Runs the engine over `samples` on a worker; `then` gets its result on the main thread.
    using TranscribedHandler = std::function<void(std::optional<stt::Transcript>, std::exception_ptr)>;
    void transcribe(const std::shared_ptr<Run>& run, std::shared_ptr<const std::vector<float>> samples,
                    stt::STTOptions options, TranscribedHandler then);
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
    // The audio the closing has still to transcribe, and the note's share done.
    int64_t closingLeft() const;
    void reportProgress();
    void exit(const std::shared_ptr<Run>& run);

    // Gives the engine back; `then` runs once it is unloaded.
    void release(std::function<void()> then);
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
    // The note shown as transcribed by the closing, and the closing's work at its start.
    std::optional<int64_t> finishingNote_;
    int64_t closingWork_ = 0;

    // Engines are driven by one thread at a time, so an unload waits for a
    // transcription still running on the same engine.
    std::shared_ptr<std::mutex> engineCalls_ = std::make_shared<std::mutex>();
    std::map<uint64_t, std::thread> workers_;
    uint64_t nextWorker_ = 0;
};

}  // namespace quorilo::transcription
