#pragma once
// The program's audio exports: each note's audio is converted on a thread of
// its own and the result comes back on the main thread. They belong to the
// program, not to a window, so a window that closes or is built anew leaves
// them running, and shows how far each is; the quit cancels them, says so in
// the log, and a conversion cut short leaves no file. A main-thread object.
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/worker_threads.h"
#include "library/note.h"

namespace quorilo::library {
class Paths;
}

namespace quorilo::app {

class AudioExportRunner : public QObject {
    Q_OBJECT
public:
    // How long the quit waits for cancelled exports: a conversion notices its
    // stop at the next packet.
    static constexpr std::chrono::milliseconds kQuitWait{2000};
    // How often the shown progress moves.
    static constexpr std::chrono::milliseconds kProgressInterval{250};

    // On the main thread: the exported file, or the error (Exporter::exportAudio's).
    using Done = std::function<void(std::optional<std::filesystem::path> file, std::exception_ptr error)>;

    // One export under way.
    struct UnderWay {
        uint64_t id = 0;
        int64_t noteId = 0;
        std::string title;
        std::string format;  // "m4a" or "wav"
        // How far the conversion is, 0 … 1; none when the note's length is unknown.
        std::optional<double> fraction;
    };

    explicit AudioExportRunner(const library::Paths& paths, QObject* parent = nullptr);

    // The note's audio as "m4a" or "wav" in a fresh folder of the exports area.
    // `done` is not called for an export that is cancelled.
    void start(const library::Note& note, const std::string& format, Done done);
    // Stops every export, naming each in the log, and waits up to `limit`;
    // false when some still ran then.
    bool cancelAll(std::chrono::milliseconds limit);
    int running() const { return static_cast<int>(workers_.running()); }
    std::vector<UnderWay> underWay() const;

signals:
    // An export began, moved on or ended.
    void underWayChanged();

private:
    struct Export {
        UnderWay shown;
        int64_t durationMs = 0;
        std::shared_ptr<std::atomic<double>> seconds;  // written by the converting thread
    };
    void ended(uint64_t id);
    void refreshProgress();

    const library::Paths& paths_;
    std::vector<Export> exports_;
    uint64_t nextId_ = 0;
    QTimer progressTimer_;
    capture::WorkerThreads workers_;  // last: its threads go before what they write
};

}  // namespace quorilo::app
