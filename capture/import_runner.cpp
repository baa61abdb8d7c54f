/*
 * Keeps imports as runs in a map keyed by id and moves each through its files. startRun()
 * registers a run, and startNext() gives its current file to a worker, whose returned closure
 * calls finished(). That adds the note, then either starts the next file or ends the run. The
 * closure holds the run's id and not the run itself, so taking the entry out of the map is enough
 * to make a late result count as cancelled.
 */
#include "capture/import_runner.h"

#include <cstdio>

#include "library/library.h"
#include "library/localization.h"
#include "library/paths.h"

namespace quorilo::capture {

namespace fs = std::filesystem;
using Importer::PreparedAudio;

struct ImportRunner::Run {
    uint64_t id = 0;
    std::vector<fs::path> files;
    size_t next = 0;  // the file being worked on
    std::optional<std::string> title;
    std::optional<library::Date> createdAt;
    bool transcribe = true;
    bool user = true;  // the user's import: toasts, selection, shown as under way
    Done done;
    int imported = 0;
    int64_t lastId = 0;
    std::exception_ptr lastError;
};

ImportRunner::ImportRunner(Importer::Context context, QObject* parent) : QObject(parent), ctx_(std::move(context)) {}

ImportRunner::~ImportRunner() {
    // cancel() emits underWayChanged() when runs were left, and no listener should be called back
    // by an object that is being destroyed.
    blockSignals(true);
    cancel();
}

void ImportRunner::importFiles(const std::vector<fs::path>& files) {
    if (files.empty()) return;
    auto run = std::make_shared<Run>();
    run->files = files;
    startRun(std::move(run));
}

void ImportRunner::importFile(const fs::path& file, std::optional<std::string> title,
                              std::optional<library::Date> createdAt, bool transcribe, Done done) {
    auto run = std::make_shared<Run>();
    run->files = {file};
    run->title = std::move(title);
    run->createdAt = createdAt;
    run->transcribe = transcribe;
    // This keeps the file out of underWay() and makes the outcome go to `done` instead of a toast
    // or a selection.
    run->user = false;
    run->done = std::move(done);
    startRun(std::move(run));
}

std::vector<fs::path> ImportRunner::underWay() const {
    std::vector<fs::path> files;
    for (const auto& [_, run] : runs_)
        if (run->user) files.push_back(run->files[run->next]);
    return files;
}

void ImportRunner::startRun(std::shared_ptr<Run> run) {
    // Ids only grow, so the map's key order is the order of starting, which underWay() relies on.
    run->id = nextRun_++;
    runs_.emplace(run->id, run);
    startNext(run);
    emit underWayChanged();
}

// The stamp and the ids in use are read here, on the library's thread; the
// worker gets copies.
void ImportRunner::startNext(const std::shared_ptr<Run>& run) {
    const fs::path file = run->files[run->next];
    const library::Date startedAt = ctx_.clock();
    const int64_t stamp = library::msSince1970(startedAt);
    const fs::path folder = ctx_.library.paths().audio();
    workers_.start([this, runId = run->id, file, stamp, folder, startedAt,
                    taken = Importer::noteIds(ctx_.library)](std::stop_token stop) -> std::function<void()> {
        // PreparedAudio can only be moved, while a std::function needs a copyable closure, so the
        // result travels in a shared pointer.
        std::shared_ptr<PreparedAudio> audio;
        std::exception_ptr error;
        try {
            audio = std::make_shared<PreparedAudio>(Importer::prepare(file, stamp, folder, taken, stop));
        } catch (...) {
            error = std::current_exception();
        }
        // A dropped follow-up (cancelled, or the runner is gone) takes the audio's file with it.
        return [this, runId, audio, error, startedAt] { finished(runId, audio, error, startedAt); };
    });
}

void ImportRunner::finished(uint64_t runId, std::shared_ptr<PreparedAudio> audio, std::exception_ptr error,
                            library::Date startedAt) {
    auto it = runs_.find(runId);
    if (it == runs_.end()) return;  // cancelled: the result and its file are dropped
    // This copy keeps the run alive when its map entry is erased further down.
    std::shared_ptr<Run> run = it->second;
    const fs::path& file = run->files[run->next];
    int64_t id = 0;
    if (!error) {
        try {
            id = Importer::addNote(ctx_, *audio, file, run->title, run->createdAt, startedAt, run->transcribe);
        } catch (...) {
            error = std::current_exception();
        }
    }
    // A failed file leaves `id` at 0, which is what `done` then receives along with the error.
    run->lastId = id;
    run->lastError = error;
    if (run->user) {
        if (error) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            std::fprintf(stderr, "Quorilo error: %s\n", what.c_str());
            if (ctx_.host) ctx_.host->toast(library::L::raw("unknown_error"));
        } else {
            ++run->imported;
        }
    }
    // Success and failure both advance, so one bad file does not end the run: with three files
    // `next` goes 0, 1, 2, and reaching 3 ends it.
    if (++run->next < run->files.size()) {
        startNext(run);
        emit underWayChanged();
        return;
    }
    endRun(run);
}

void ImportRunner::endRun(const std::shared_ptr<Run>& run) {
    // `next` equals files.size() by now, so the entry must be gone before the signal: a listener
    // calling underWay() would otherwise index past the end.
    runs_.erase(run->id);
    emit underWayChanged();
    if (run->user) {
        // A single imported file is shown at once; several are left in the list.
        if (run->files.size() == 1 && run->imported == 1 && ctx_.host) {
            ctx_.host->select(run->lastId);
            ctx_.host->showMainWindow();
        }
    } else if (run->done) {
        run->done(run->lastId, run->lastError);
    }
}

void ImportRunner::cancel(std::chrono::milliseconds limit) {
    const bool hadRuns = !runs_.empty();
    // Emptying the map before the wait makes finished() ignore any result that still arrives, so
    // `done` is not called for these runs.
    runs_.clear();
    workers_.stopAll(limit);
    if (hadRuns) emit underWayChanged();
}

}  // namespace quorilo::capture
