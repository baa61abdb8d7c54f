#pragma once
// The program's imports, with the file work off the main thread: each call is
// a run of files imported one after another in the given order; a worker
// copies or extracts and measures one file, and its result comes back to the
// main thread with a queued call, where the note is added (and, for the user's
// imports, the toast, the selection and the main window follow). Runs of
// different calls go side by side. Cancelled runs stop at the next chunk or
// packet; a result that arrives for a cancelled run is dropped with its file.
//
// A main-thread object.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/importer.h"
#include "capture/worker_threads.h"

namespace quorilo::capture {

class ImportRunner : public QObject {
    Q_OBJECT
public:
    // Gets the new note's id, or the error (id 0) of a failed import.
    using Done = std::function<void(int64_t id, std::exception_ptr error)>;

    explicit ImportRunner(Importer::Context context, QObject* parent = nullptr);
    // Cancels every run and waits for its worker (bounded).
    ~ImportRunner() override;

    // The user's import: each file in order, transcribed when auto-transcribe is
    // on; a failure is logged and shown as the "unknown_error" toast and the
    // next file follows. A single file that was imported is selected and its
    // window brought forward.
    void importFiles(const std::vector<std::filesystem::path>& files);
    // One file, e.g. a finished recording; `done` runs on the main thread
    // unless the import is cancelled first.
    void importFile(const std::filesystem::path& file, std::optional<std::string> title,
                    std::optional<library::Date> createdAt, bool transcribe, Done done);

    // The files of the user's imports being worked on now, one per run, oldest first.
    std::vector<std::filesystem::path> underWay() const;
    bool busy() const { return !runs_.empty(); }

    // Stops every run at its next chunk and waits up to `limit` for the workers;
    // a worker still busy after that is left to end on its own (its result is dropped).
    void cancel(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

signals:
    // underWay() or busy() changed.
    void underWayChanged();

private:
    struct Run;

    void startRun(std::shared_ptr<Run> run);
    void startNext(const std::shared_ptr<Run>& run);
    void finished(uint64_t runId, std::shared_ptr<Importer::PreparedAudio> audio, std::exception_ptr error,
                  library::Date startedAt);
    void endRun(const std::shared_ptr<Run>& run);

    Importer::Context ctx_;
    std::map<uint64_t, std::shared_ptr<Run>> runs_;
    uint64_t nextRun_ = 0;
    WorkerThreads workers_;  // last: gone first, with the follow-ups still to come
};

}  // namespace quorilo::capture
