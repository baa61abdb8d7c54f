#include "capture/capture_controller.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <unordered_set>

#include "capture/capture_error.h"
#include "capture/capture_folder.h"
#include "capture/main_thread_mailbox.h"
#include "library/localization.h"
#include "library/prefs.h"
#include "transcription/activity_assertion.h"
#include "transcription/live_transcriber.h"

namespace quorilo::capture {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSystemFile = "system.m4a";
constexpr const char* kMicFile = "mic.m4a";
constexpr const char* kResultFile = "quorilo.m4a";

int64_t elapsedMs(library::Date from, library::Date to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool isNothingRecorded(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& e) {
        return e.kind() == CaptureError::Kind::nothingRecorded;
    } catch (...) {
        return false;
    }
}

// Recorders taken from their session to be stopped and let go on a worker: a
// recorder's teardown waits on the sound server, which the main thread never does.
struct Recorders {
    std::unique_ptr<CaptureRecorder> tap, mic;
    // Worker threads only. Afterwards the files hold everything captured.
    void close() {
        if (tap) tap->stop();
        if (mic) mic->stop();
        tap.reset();
        mic.reset();
    }
};

}  // namespace

// One recording from its start to the end of its save.
struct CaptureController::Session {
    CaptureSource source;
    std::unique_ptr<CaptureFolder> folder;
    std::unique_ptr<CaptureRecorder> tap, mic;
    fs::path tapFile, micFile;
    int pendingStarts = 0;
    bool tapOk = false, micOk = false;
    bool aborted = false;
    bool liveStarted = false;
    bool serverLost = false;
    library::Date startedAt;
    // The live transcript's finish: pending while it runs, then its result.
    bool liveRunning = false;
    std::optional<stt::Transcript> live;
    std::function<void()> afterLive;
    // Told once the start is over, whatever its outcome.
    std::function<void()> startDone;

    void endStart() {
        if (auto done = std::move(startDone)) {
            startDone = nullptr;
            done();
        }
    }
    std::shared_ptr<Recorders> takeRecorders() {
        return std::make_shared<Recorders>(Recorders{std::move(tap), std::move(mic)});
    }
};

CaptureController::CaptureController(Parts parts, QObject* parent)
    : QObject(parent), parts_(std::move(parts)), mailbox_(MainThreadMailbox::make()) {}

CaptureController::~CaptureController() {
    mailbox_->close();
    cancelRecovery();
    // Recorders still running at teardown close their files (the next launch saves them).
    if (session_) session_->takeRecorders()->close();
    // A worker blocked where no stop reaches (a disk that does not answer) is
    // left to end on its own: what it was saving stays in its capture folder.
    const auto deadline = std::chrono::steady_clock::now() + kTeardownWait;
    for (auto& [_, worker] : workers_) {
        if (worker.ended.wait_until(deadline) == std::future_status::ready)
            worker.thread.join();
        else
            worker.thread.detach();
    }
}

void CaptureController::runOnWorker(std::function<void()> work, std::function<void()> then) {
    const uint64_t id = nextWorker_++;
    std::promise<void> ended;
    Worker& worker = workers_[id];
    worker.ended = ended.get_future();
    worker.thread = std::thread([this, id, work = std::move(work), then = std::move(then), box = mailbox_,
                                 ended = std::move(ended)]() mutable {
        work();
        box->deliver([this, id, then = std::move(then)] {
            if (auto it = workers_.find(id); it != workers_.end()) {
                it->second.thread.join();
                workers_.erase(it);
            }
            then();
        });
        ended.set_value();
    });
}

// ---- start ----------------------------------------------------------------

void CaptureController::start(const CaptureSource& source, std::function<void()> done) {
    if (source_ || saving_ || session_) {
        if (done) done();
        return;
    }
    setLastError(std::nullopt);
    const bool micWanted = source.kind() == CaptureSource::Kind::mic || (parts_.includeMic && parts_.includeMic());
    const bool tapWanted = source.kind() != CaptureSource::Kind::mic;

    auto session = std::make_shared<Session>(Session{source});
    session->startDone = std::move(done);
    try {
        session->folder = CaptureFolder::create(parts_.captureRoot, parts_.clock());
    } catch (...) {
        fail(std::current_exception());
        return session->endStart();
    }
    session_ = session;
    dir_ = session->folder->path();
    files_.clear();

    transcription::LiveAudioFeed* feed = nullptr;
    if (parts_.live && parts_.prefs && parts_.prefs->liveTranscript()) {
        const std::string& language = parts_.prefs->defaultLanguage();
        parts_.live->start(language == "auto" ? std::nullopt : std::optional<std::string>(language));
        session->liveStarted = true;
        feed = &parts_.live->feed();
    }

    // Results come back on the main thread; a session that has since been
    // abandoned ignores them.
    auto report = [this, weak = std::weak_ptr<Session>(session), box = mailbox_](bool isTap) {
        return [this, weak, box, isTap](std::exception_ptr error) {
            box->deliver([this, weak, isTap, error] {
                auto s = weak.lock();
                if (!s || s != session_ || s->aborted) return;
                --s->pendingStarts;
                if (isTap) {
                    if (error) return abortStart(s, error);
                    s->tapOk = true;
                } else if (error) {
                    // The microphone is the whole recording only when it is the source.
                    if (s->source.kind() == CaptureSource::Kind::mic) return abortStart(s, error);
                    auto failed = std::make_shared<Recorders>();
                    failed->mic = std::move(s->mic);
                    runOnWorker([failed] { failed->close(); }, [] {});
                } else {
                    s->micOk = true;
                }
                recorderStarted(s);
            });
        };
    };
    auto broke = [this, weak = std::weak_ptr<Session>(session), box = mailbox_](std::exception_ptr) {
        box->deliver([this, weak] {
            if (auto s = weak.lock()) recorderBroke(s);
        });
    };

    if (tapWanted) {
        const auto& meeting = source.meeting();
        session->tap = parts_.makeTap(TapSelection{meeting ? std::optional(meeting->family) : std::nullopt});
        session->tapFile = session->folder->path() / kSystemFile;
        if (feed) session->tap->onBuffer = [feed](const audio::AudioBufferView& b) { feed->append(b, 0); };
        session->tap->onFailure = broke;
        ++session->pendingStarts;
    }
    if (micWanted) {
        session->mic = parts_.makeMic(source.kind() != CaptureSource::Kind::mic);
        session->micFile = session->folder->path() / kMicFile;
        if (feed) session->mic->onBuffer = [feed](const audio::AudioBufferView& b) { feed->append(b, 1); };
        session->mic->onFailure = broke;
        ++session->pendingStarts;
    }
    // Both files start at the same moment, so that the mix lays them in step.
    const auto origin = std::chrono::steady_clock::now();
    if (session->tap) session->tap->origin = origin;
    if (session->mic) session->mic->origin = origin;
    if (session->tap) session->tap->start(session->tapFile, report(true));
    if (session->mic) session->mic->start(session->micFile, report(false));
}

void CaptureController::recorderStarted(const std::shared_ptr<Session>& s) {
    if (s->pendingStarts > 0) return;
    files_.clear();
    if (s->tapOk) files_.push_back(s->tapFile);
    if (s->micOk) files_.push_back(s->micFile);
    s->startedAt = parts_.clock();
    setSource(s->source);
    setStartedAt(s->startedAt);
    s->endStart();
    if (parts_.activity) {
        // The inhibitor is asked for off the main thread and kept only while this recording runs.
        auto token = std::make_shared<std::shared_ptr<void>>();
        auto* activity = parts_.activity;
        runOnWorker([activity, token] { *token = activity->begin("Recording"); },
                    [this, token, weak = std::weak_ptr<Session>(s)] {
                        if (weak.lock() == session_ && source_) activity_ = *token;
                    });
    }
}

void CaptureController::abortStart(const std::shared_ptr<Session>& s, std::exception_ptr error) {
    s->aborted = true;
    session_.reset();
    if (s->liveStarted && parts_.live) parts_.live->cancel();
    runOnWorker(
        [s, recorders = s->takeRecorders()] {
            recorders->close();
            s->folder->remove();
        },
        [] {});
    fail(error);
    s->endStart();
}

// ---- stop -----------------------------------------------------------------

void CaptureController::recorderBroke(const std::shared_ptr<Session>& s) {
    if (s != session_ || !source_ || s->serverLost) return;
    s->serverLost = true;
    setLastError(library::L::raw("mac_err_sound_server_lost"));
    if (parts_.host) {
        parts_.host->log("Quorilo error: the sound server went away during a recording");
        parts_.host->toast(*lastError_);
    }
    stop();
}

void CaptureController::stop(StopHandler done, SavedHandler saved) {
    auto finish = [this, done](std::optional<int64_t> id) {
        if (done) done(id);
        emit recordingStopped(id.value_or(-1));
    };
    if (!source_ || !session_) {
        if (done) done(std::nullopt);
        return;
    }
    auto s = session_;
    // Both files end at this moment, however long each recorder then takes to close.
    const auto end = std::chrono::steady_clock::now();
    if (s->tap) s->tap->endAt(end);
    if (s->mic) s->mic->endAt(end);
    const library::Date started = startedAt_.value_or(parts_.clock());
    const library::Date stoppedAt = parts_.clock();
    setSource(std::nullopt);
    setStartedAt(std::nullopt);
    activity_.reset();
    setSaving(true);
    const int64_t durationMs = elapsedMs(started, stoppedAt);

    auto files = files_;
    const fs::path out = s->folder->path() / kResultFile;
    auto produce = this->produce();
    auto mixError = std::make_shared<std::exception_ptr>();
    const bool tooShort = durationMs < kMinimumMs;

    // With speakers wanted the live transcript is never the note's (it has no
    // speakers): the note goes to the batch transcriber at once, rather than
    // after a finish whose progress it would then start again from nothing.
    const bool speakers = parts_.prefs && parts_.prefs->diarization();
    const bool liveOn = parts_.live && parts_.live->phase() != transcription::LiveTranscriber::Phase::off;
    if (!tooShort && !speakers && liveOn) {
        s->liveRunning = true;
        parts_.live->finish(durationMs, [this, weak = std::weak_ptr<Session>(s)](std::optional<stt::Transcript> t) {
            auto session = weak.lock();
            if (!session) return;
            session->live = std::move(t);
            session->liveRunning = false;
            if (auto then = std::move(session->afterLive)) then();
        });
    } else if (parts_.live && (tooShort || liveOn)) {
        parts_.live->cancel();
    }

    // The recorders close their files and the result is made off the main thread.
    runOnWorker(
        [recorders = s->takeRecorders(), files, out, produce, mixError, tooShort] {
            recorders->close();
            if (tooShort) return;
            try {
                produce(files, out, {});
            } catch (...) {
                *mixError = std::current_exception();
            }
        },
        [this, s, out, mixError, tooShort, started, finish, saved] {
            if (tooShort) return finishSave(s, std::nullopt, finish);
            // What the live transcript did not cover it reads from the result, which
            // stays in the capture folder until the live transcript is done.
            if (s->liveRunning && parts_.live)
                parts_.live->recorded(*mixError ? std::nullopt : std::optional<fs::path>(out));
            if (*mixError)
                return afterLive(s, [this, s, mixError, finish] { failSave(s, *mixError, finish); });
            const std::string title = s->source.title(parts_.clock(), parts_.defaultTitle);
            importResult(out, title, started, [this, s, finish, saved](int64_t id, std::exception_ptr error) {
                if (error) {
                    return afterLive(s, [this, s, error, finish] { failSave(s, error, finish); });
                }
                if (s->liveRunning && parts_.live) parts_.live->finishing(id);
                if (saved) saved(id);
                afterLive(s, [this, s, id, finish] {
                    const bool adopted = parts_.live && parts_.live->adopt(s->live, id);
                    // A transcription the user cancelled while the live transcript finished is not queued.
                    const bool cancelled = parts_.live && parts_.live->dismissed(id);
                    bool transcribing = false;
                    if (!adopted && !cancelled && parts_.prefs && parts_.prefs->autoTranscribe() && parts_.host) {
                        parts_.host->enqueue(id);
                        transcribing = true;
                    }
                    if (parts_.host)
                        parts_.host->saved(id, s->source.title(parts_.clock(), parts_.defaultTitle), transcribing);
                    finishSave(s, id, finish);
                });
            });
        });
}

// The import copies the file off the main thread; its answer comes back here
// only while this controller exists.
void CaptureController::importResult(const fs::path& out, const std::string& title, library::Date started,
                                     Parts::Imported then) {
    parts_.importFile(out, title, started,
                      [box = mailbox_, folder = out.parent_path(), then = std::move(then)](int64_t id,
                                                                                         std::exception_ptr error) {
                          // At once, as the note is added: the folder may stay a long while yet.
                          if (!error) CaptureFolder::markSaved(folder, id);
                          box->deliver([then, id, error] { then(id, error); });
                      });
}

void CaptureController::afterLive(const std::shared_ptr<Session>& s, std::function<void()> then) {
    if (s->liveRunning) s->afterLive = std::move(then);
    else then();
}

void CaptureController::finishSave(const std::shared_ptr<Session>& s, std::optional<int64_t> id, StopHandler done) {
    if (session_ == s) session_.reset();
    setSaving(false);
    s->folder->remove();
    done(id);
}

// A recording that could not be made a note keeps its folder, the only copy of
// what was recorded: unlocked, it is a leftover that the next launch's
// recoverLeftovers() saves. Only a folder with nothing usable in it goes.
void CaptureController::failSave(const std::shared_ptr<Session>& s, std::exception_ptr error, StopHandler done) {
    fail(error);
    if (isNothingRecorded(error)) return finishSave(s, std::nullopt, std::move(done));
    if (session_ == s) session_.reset();
    setSaving(false);
    s->folder.reset();
    dir_.reset();  // no longer this run's to remove (discard)
    done(std::nullopt);
}

// The one recorded file is made a plain M4A without re-encoding; several are mixed.
std::function<void(const std::vector<fs::path>&, const fs::path&, std::stop_token)> CaptureController::produce() {
    return [mix = parts_.mix, finalize = parts_.finalize](const std::vector<fs::path>& files, const fs::path& out,
                                                          std::stop_token stop) {
        if (files.size() == 1) finalize(files[0], out, stop);
        else mix(files, out, stop);
    };
}

// ---- discard ----------------------------------------------------------------

void CaptureController::discard() {
    if (saving_) return;  // the files are being saved: they stay until the save is over
    if (parts_.live) parts_.live->cancel();
    setSource(std::nullopt);
    setStartedAt(std::nullopt);
    activity_.reset();
    auto s = std::move(session_);
    if (s) {
        s->aborted = true;
        runOnWorker(
            [s, recorders = s->takeRecorders()] {
                recorders->close();
                s->folder->remove();
            },
            [] {});
        s->endStart();
    } else if (dir_) {
        std::error_code ec;
        fs::remove_all(*dir_, ec);
    }
}

// ---- leftovers of a run that never stopped --------------------------------

void CaptureController::recoverLeftovers() {
    if (recovering_) return;
    adoptUnnamedAudio();
    leftovers_ = CaptureFolder::leftovers(parts_.captureRoot);
    recovering_ = true;
    recoveryStop_ = std::stop_source();
    recoverNext();
}

// An audio file that no note names lost its note (two programs once wrote
// one library). Renamed into a capture folder of its own, it is recovered as a
// recording that never stopped, dated by the number in its name ("imp_<ms>"):
// it becomes a note, or stays there with a log line when it cannot be read.
// A crash between the two steps leaves it in one place or the other.
void CaptureController::adoptUnnamedAudio() {
    if (!parts_.unnamedAudio) return;
    // A recording whose import was cut short before the library was written
    // left its copy here and its capture folder, marked with the note's id,
    // which makes the note again: the copy is not made a second note.
    std::unordered_set<int64_t> savedRecordings;
    for (const fs::path& folder : CaptureFolder::leftovers(parts_.captureRoot))
        if (const auto id = CaptureFolder::savedAs(folder)) savedRecordings.insert(*id);
    for (const fs::path& file : parts_.unnamedAudio()) {
        const std::string name = file.stem().string();
        int64_t ms = 0;
        const char* digits = name.data() + std::min<size_t>(name.find('_') + 1, name.size());
        const auto [end, ec] = std::from_chars(digits, name.data() + name.size(), ms);
        const bool numbered = ec == std::errc() && end == name.data() + name.size() && ms > 0;
        if (numbered && savedRecordings.count(ms)) {
            std::error_code removed;
            fs::remove(file, removed);
            if (parts_.host)
                parts_.host->log("Quorilo: the audio file " + file.string() +
                                 " is a copy of a recording that its capture folder makes a note again");
            continue;
        }
        const library::Date start = numbered ? library::dateFromMs(ms) : parts_.clock();
        try {
            const auto folder = CaptureFolder::create(parts_.captureRoot, start);
            fs::rename(file, folder->path() / kMicFile);
            if (parts_.host)
                parts_.host->log("Quorilo: the audio file " + file.string() + ", which no note names, is recovered as a note");
        } catch (const std::exception& e) {
            if (parts_.host)
                parts_.host->log("Quorilo error: the audio file " + file.string() +
                                 ", which no note names, cannot be recovered: " + e.what());
        }
    }
}

void CaptureController::cancelRecovery() {
    recoveryStop_.request_stop();
    leftovers_.clear();
    recovering_ = false;
}

void CaptureController::recoverNext() {
    if (leftovers_.empty()) {
        recovering_ = false;
        return;
    }
    const fs::path folder = leftovers_.front();
    leftovers_.erase(leftovers_.begin());
    // A run that died while its saved recording's live transcript finished: the note is there already.
    if (const auto id = CaptureFolder::savedAs(folder); id && parts_.hasNote && parts_.hasNote(*id)) {
        std::error_code ec;
        fs::remove_all(folder, ec);
        return recoverNext();
    }
    std::vector<fs::path> files;
    for (const char* name : {kSystemFile, kMicFile}) {
        std::error_code ec;
        if (fs::file_size(folder / name, ec) > 0 && !ec) files.push_back(folder / name);
    }
    const library::Date started = CaptureFolder::startOf(folder).value_or(parts_.clock());
    const fs::path out = folder / kResultFile;
    auto error = std::make_shared<std::exception_ptr>();
    const std::stop_token stop = recoveryStop_.get_token();
    runOnWorker(
        [files, out, error, stop, produce = produce()] {
            std::error_code ec;
            try {
                if (files.empty()) throw CaptureError(CaptureError::Kind::nothingRecorded);
                fs::remove(out, ec);  // a save cut short left it half made
                produce(files, out, stop);
            } catch (...) {
                *error = std::current_exception();
            }
            if (stop.stop_requested()) fs::remove(out, ec);
        },
        [this, folder, out, error, started, stop] {
            // Stopped at quit: the folder stays as it was for the next launch.
            if (stop.stop_requested()) return;
            const std::string title = parts_.defaultTitle ? parts_.defaultTitle(started) : std::string();
            auto recovered = [this, folder, title](int64_t id, std::exception_ptr failure) {
                std::error_code ec;
                try {
                    if (failure) std::rethrow_exception(failure);
                    bool transcribing = false;
                    if (parts_.prefs && parts_.prefs->autoTranscribe() && parts_.host) {
                        parts_.host->enqueue(id);
                        transcribing = true;
                    }
                    if (parts_.host) parts_.host->saved(id, title, transcribing);
                    fs::remove_all(folder, ec);
                } catch (const CaptureError& e) {
                    // Nothing usable was captured: there is nothing to keep.
                    if (parts_.host) parts_.host->log(std::string("Quorilo error: ") + e.what());
                    fs::remove_all(folder, ec);
                } catch (const std::exception& e) {
                    // Kept for the next launch rather than lost.
                    if (parts_.host) parts_.host->log(std::string("Quorilo error: ") + e.what());
                }
                recoverNext();
            };
            if (*error) return recovered(0, *error);
            importResult(out, title, started, recovered);
        });
}

// ---- errors and observable state --------------------------------------------

void CaptureController::fail(std::exception_ptr error) {
    std::string text = library::L::raw("unknown_error");
    std::string logged = "unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& e) {
        text = e.description();
        logged = e.what();
    } catch (const std::exception& e) {
        logged = e.what();
    } catch (...) {
    }
    setLastError(text);
    if (parts_.host) {
        parts_.host->log("Quorilo error: " + logged);
        parts_.host->toast(text);
    }
}

void CaptureController::setSource(std::optional<CaptureSource> value) {
    if (value == source_) return;
    source_ = std::move(value);
    emit sourceChanged();
}

void CaptureController::setStartedAt(std::optional<library::Date> value) {
    if (value == startedAt_) return;
    startedAt_ = value;
    emit startedAtChanged();
}

void CaptureController::setSaving(bool value) {
    if (value == saving_) return;
    saving_ = value;
    emit savingChanged();
}

void CaptureController::setLastError(std::optional<std::string> value) {
    if (value == lastError_) return;
    lastError_ = std::move(value);
    emit lastErrorChanged();
}

}  // namespace quorilo::capture
