#pragma once
// The one recording of the program, from the press of a record button to a
// saved note: a private capture folder under the program's data folder, the
// system-audio tap and the microphone as the source asks, every buffer handed to
// the live transcriber, the "Recording" inhibitor, and at the stop the mix, the
// import, the live transcript or a queued transcription, and the saved notice.
//
// Capture files are written so that a crash or a kill keeps everything up to
// the last second; recoverLeftovers() turns the capture folders of a run that
// never stopped into notes.
//
// A main-thread object. Nothing here waits on the sound server or on a file:
// starts, stops and mixes finish through queued calls.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "capture/capture_recorder.h"
#include "capture/capture_source.h"
#include "capture/import_runner.h"
#include "capture/importer.h"
#include "library/date.h"

namespace quorilo::transcription {
class LiveTranscriber;
class ActivityAssertion;
}  // namespace quorilo::transcription

namespace quorilo::library {
class Library;
class Prefs;
}  // namespace quorilo::library

namespace quorilo::audio {
class PulseContext;
}

namespace quorilo::capture {

// Where a recording reaches the rest of the program: the import host's calls
// (toast, select, main window, transcription queue) and the saved notice.
class CaptureHost : public ImportHost {
public:
    // Notifier::saved.
    virtual void saved(int64_t noteId, const std::string& title, bool transcribing) = 0;
    // One line for the log ("Quorilo error: ...").
    virtual void log(const std::string& line) = 0;
};

class CaptureController : public QObject {
    Q_OBJECT

public:
    struct Parts {
        // A new system-audio tap for a selection, and a new microphone recorder.
        std::function<std::unique_ptr<CaptureRecorder>(const TapSelection&)> makeTap;
        std::function<std::unique_ptr<CaptureRecorder>(bool echoCancel)> makeMic;
        // Mixes the files into one M4A at `out` (AudioMix::mix); runs on a worker
        // and ends early, by throwing, once `stop` is requested.
        std::function<void(const std::vector<std::filesystem::path>&, const std::filesystem::path& out,
                           std::stop_token stop)>
            mix;
        // Makes `out` a plain M4A holding `file`'s audio unchanged (a single recorded file); as mix.
        std::function<void(const std::filesystem::path& file, const std::filesystem::path& out, std::stop_token stop)>
            finalize;
        // Importer::importFile with no transcription, called on the main thread: the file
        // is copied off it, and `done` gets the new note's id or the error on the main thread.
        using Imported = std::function<void(int64_t id, std::exception_ptr error)>;
        std::function<void(const std::filesystem::path&, const std::string& title, library::Date createdAt,
                           Imported done)>
            importFile;
        // Settings read at start and stop.
        std::function<bool()> includeMic;
        library::Prefs* prefs = nullptr;
        transcription::LiveTranscriber* live = nullptr;     // may be null: no live transcript
        transcription::ActivityAssertion* activity = nullptr;  // may be null
        CaptureHost* host = nullptr;
        library::Clock clock = library::systemClock();
        // A new note's default title for a moment (Recorder::defaultTitle).
        std::function<std::string(library::Date)> defaultTitle;
        // The folder that holds the capture folders (under the program's data folder).
        std::filesystem::path captureRoot;
        // The library's audio files that no note names (Library::unnamedAudioFiles); may be empty.
        std::function<std::vector<std::filesystem::path>()> unnamedAudio;
        // Whether the library holds the note with this id (as stored at launch);
        // none: a leftover folder is always made a note.
        std::function<bool(int64_t)> hasNote;
    };
    // Called on the main thread once the stop is over: the new note's id, or none.
    using StopHandler = std::function<void(std::optional<int64_t>)>;
    // Called on the main thread as soon as the new note is in the library.
    using SavedHandler = std::function<void(int64_t)>;

    explicit CaptureController(Parts parts, QObject* parent = nullptr);
    ~CaptureController() override;

    // The parts of real recordings: recorders on the program's sound-server
    // connection, FFmpeg for the mix and the final file, the importer over the
    // library, and the capture root "captures" under the program's data folder.
    struct Services {
        audio::PulseContext& pulse;
        library::Library& library;
        library::Prefs& prefs;
        std::function<bool()> includeMic;  // MacPrefs::includeMic
        transcription::LiveTranscriber* live = nullptr;
        transcription::ActivityAssertion* activity = nullptr;
        CaptureHost& host;
        std::filesystem::path dataRoot;  // library::Paths::root()
        // The program's importer; none: one of the controller's own over the library.
        ImportRunner* importer = nullptr;
    };
    static Parts standardParts(const Services& services);

    // Starts a recording unless one runs, starts or saves. Failures show through
    // lastError(), the log and a toast. `done` runs on the main thread once the
    // start is over: the recording runs, or it failed, was refused or discarded.
    void start(const CaptureSource& source, std::function<void()> done = {});
    // Ends the recording and saves it; `done` (and recordingStopped) get the new
    // note's id, or none when nothing was saved or no recording ran. `saved` gets
    // the id once the note is in the library, while the live transcript may still
    // be finishing (the note then shows as being transcribed). When the mix or the
    // import fails, the capture folder is kept for recoverLeftovers().
    void stop(StopHandler done = {}, SavedHandler saved = {});
    // Abandons the running recording without a note. Does nothing while saving.
    void discard();
    // Turns the capture folders that a crashed or killed run left behind into
    // notes, one after another (at launch, before any import); so too the
    // audio files that no note names, each moved into a capture folder first.
    void recoverLeftovers();
    // Stops that recovery at its next block (at quit): the folder being saved
    // and those not reached yet stay for the next launch.
    void cancelRecovery();

    bool isRecording() const { return source_.has_value(); }
    const std::optional<CaptureSource>& source() const { return source_; }
    const std::optional<library::Date>& startedAt() const { return startedAt_; }
    bool isSaving() const { return saving_; }
    const std::optional<std::string>& lastError() const { return lastError_; }

    // For tests: the capture folder of the current or last recording, and its files.
    const std::optional<std::filesystem::path>& dir() const { return dir_; }
    const std::vector<std::filesystem::path>& files() const { return files_; }

    static constexpr int64_t kMinimumMs = 1000;
    // How long the teardown waits for its workers, a recovery among them.
    static constexpr std::chrono::milliseconds kTeardownWait{2000};

signals:
    void sourceChanged();
    void startedAtChanged();
    void savingChanged();
    void lastErrorChanged();
    // A stop ended: the new note's id, or -1 when nothing was saved.
    void recordingStopped(qint64 noteId);

private:
    struct Session;

    void recorderStarted(const std::shared_ptr<Session>& session);
    void abortStart(const std::shared_ptr<Session>& session, std::exception_ptr error);
    void recorderBroke(const std::shared_ptr<Session>& session);
    void finishSave(const std::shared_ptr<Session>& session, std::optional<int64_t> id, StopHandler done);
    void failSave(const std::shared_ptr<Session>& session, std::exception_ptr error, StopHandler done);
    void afterLive(const std::shared_ptr<Session>& session, std::function<void()> then);
    void importResult(const std::filesystem::path& out, const std::string& title, library::Date started,
                      Parts::Imported then);
    void adoptUnnamedAudio();
    void recoverNext();
    void fail(std::exception_ptr error);
    void runOnWorker(std::function<void()> work, std::function<void()> then);
    std::function<void(const std::vector<std::filesystem::path>&, const std::filesystem::path&, std::stop_token)>
    produce();

    void setSource(std::optional<CaptureSource> value);
    void setStartedAt(std::optional<library::Date> value);
    void setSaving(bool value);
    void setLastError(std::optional<std::string> value);

    Parts parts_;
    std::optional<CaptureSource> source_;
    std::optional<library::Date> startedAt_;
    bool saving_ = false;
    std::optional<std::string> lastError_;
    std::optional<std::filesystem::path> dir_;
    std::vector<std::filesystem::path> files_;
    std::shared_ptr<Session> session_;  // the recording that starts or runs
    std::shared_ptr<void> activity_;
    std::vector<std::filesystem::path> leftovers_;
    bool recovering_ = false;
    std::stop_source recoveryStop_;
    std::shared_ptr<class MainThreadMailbox> mailbox_;
    struct Worker {
        std::thread thread;
        std::future<void> ended;
    };
    std::map<uint64_t, Worker> workers_;
    uint64_t nextWorker_ = 0;
};

}  // namespace quorilo::capture
