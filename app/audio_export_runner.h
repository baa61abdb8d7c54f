#pragma once
// The program's audio exports: each note's audio is converted on a thread of
// its own and the result comes back on the main thread. They belong to the
// program, not to a window, so a window that closes or is built anew leaves
// them running; the quit cancels them, and a conversion cut short leaves no
// file. A main-thread object.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "capture/worker_threads.h"
#include "library/note.h"

namespace quorilo::library {
class Paths;
}

namespace quorilo::app {

class AudioExportRunner {
public:
    // How long the quit waits for cancelled exports: a conversion notices its
    // stop at the next packet.
    static constexpr std::chrono::milliseconds kQuitWait{2000};

    // On the main thread: the exported file, or the error (Exporter::exportAudio's).
    using Done = std::function<void(std::optional<std::filesystem::path> file, std::exception_ptr error)>;

    explicit AudioExportRunner(const library::Paths& paths) : paths_(paths) {}

    // The note's audio as "m4a" or "wav" in a fresh folder of the exports area.
    // `done` is not called for an export that is cancelled.
    void start(const library::Note& note, const std::string& format, Done done);
    // Stops every export and waits up to `limit`; false when some still ran then.
    bool cancelAll(std::chrono::milliseconds limit) { return workers_.stopAll(limit); }
    int running() const { return static_cast<int>(workers_.running()); }

private:
    const library::Paths& paths_;
    capture::WorkerThreads workers_;
};

}  // namespace quorilo::app
