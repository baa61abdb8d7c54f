/*
 * Runs each export on a worker thread and keeps a main-thread list of those under way. start hands
 * the conversion to workers_ and lists it; the worker reports its position through an atomic
 * number of seconds, which refreshProgress polls on a timer and turns into a fraction. The
 * function the worker returns runs on the main thread, where ended takes the export off the list
 * before done is called.
 */
#include "app/audio_export_runner.h"

#include <QtGlobal>

#include <algorithm>

#include "library/exporter.h"

namespace quorilo::app {

namespace {
std::optional<double> fractionOf(double seconds, int64_t durationMs) {
    if (durationMs <= 0) return std::nullopt;
    // 30 seconds into a note of 120000 ms gives 30 * 1000 / 120000 = 0.25. The clamp holds a
    // position past the stored length at 1.
    return std::clamp(seconds * 1000.0 / static_cast<double>(durationMs), 0.0, 1.0);
}
}  // namespace

AudioExportRunner::AudioExportRunner(const library::Paths& paths, QObject* parent) : QObject(parent), paths_(paths) {
    progressTimer_.setInterval(kProgressInterval);
    connect(&progressTimer_, &QTimer::timeout, this, &AudioExportRunner::refreshProgress);
}

void AudioExportRunner::start(const library::Note& note, const std::string& format, Done done) {
    Export e;
    e.shown = UnderWay{++nextId_, note.id, note.title, format, fractionOf(0, note.durationMs)};
    e.durationMs = note.durationMs;
    // Shared with the worker, because the Export moves when the vector grows and may be erased
    // while the thread still stores to it.
    e.seconds = std::make_shared<std::atomic<double>>(0.0);
    const uint64_t id = e.shown.id;
    // The note and the format are copied for the thread; paths_ is only referenced and must
    // outlive it.
    workers_.start([this, &paths = paths_, note, format, id, seconds = e.seconds,
                    done = std::move(done)](std::stop_token stop) -> std::function<void()> {
        std::optional<std::filesystem::path> file;
        std::exception_ptr error;
        try {
            file = library::Exporter::exportAudio(paths, note, format, stop,
                                                  [&seconds](double s) { seconds->store(s, std::memory_order_relaxed); });
        } catch (...) {
            error = std::current_exception();
        }
        if (stop.stop_requested()) {
            // Cancelled: nothing to report, and a file finished as the stop came is dropped too.
            if (file) library::Exporter::discard(paths, *file);
            return {};
        }
        // Runs on the main thread while this runner exists (the workers' follow-ups go with it).
        return [this, id, done, file, error] {
            ended(id);
            done(file, error);
        };
    });
    // Listing it after the thread has started loses nothing: the follow-up needs the main thread,
    // which is still busy here, so ended cannot look for the id too early.
    exports_.push_back(std::move(e));
    progressTimer_.start();
    emit underWayChanged();
}

bool AudioExportRunner::cancelAll(std::chrono::milliseconds limit) {
    // The user started these and waits for their save panels: the log says which never came.
    for (const Export& e : exports_) {
        // The cast cuts off: 0.437 is logged as 43. An unknown length is logged as 0.
        const auto percent = static_cast<int>(e.shown.fraction.value_or(0) * 100);
        qWarning("Quorilo: quit: the audio export of \"%s\" as %s was cancelled at %d %%; it can be exported again",
                 e.shown.title.c_str(), e.shown.format.c_str(), percent);
    }
    const bool ended = workers_.stopAll(limit);
    if (!exports_.empty()) {
        // A cancelled worker returns an empty follow-up, so ended would not remove its entry.
        exports_.clear();
        progressTimer_.stop();
        emit underWayChanged();
    }
    return ended;
}

std::vector<AudioExportRunner::UnderWay> AudioExportRunner::underWay() const {
    std::vector<UnderWay> list;
    for (const Export& e : exports_) list.push_back(e.shown);
    return list;
}

void AudioExportRunner::ended(uint64_t id) {
    std::erase_if(exports_, [id](const Export& e) { return e.shown.id == id; });
    if (exports_.empty()) progressTimer_.stop();
    emit underWayChanged();
}

void AudioExportRunner::refreshProgress() {
    bool moved = false;
    for (Export& e : exports_) {
        const auto now = fractionOf(e.seconds->load(std::memory_order_relaxed), e.durationMs);
        // An unknown length stays without a value and so never counts as moved.
        if (now != e.shown.fraction) {
            e.shown.fraction = now;
            moved = true;
        }
    }
    if (moved) emit underWayChanged();
}

}  // namespace quorilo::app
