#include "app/audio_export_runner.h"

#include "library/exporter.h"

namespace quorilo::app {

void AudioExportRunner::start(const library::Note& note, const std::string& format, Done done) {
    workers_.start([&paths = paths_, note, format,
                    done = std::move(done)](std::stop_token stop) -> std::function<void()> {
        std::optional<std::filesystem::path> file;
        std::exception_ptr error;
        try {
            file = library::Exporter::exportAudio(paths, note, format, stop);
        } catch (...) {
            error = std::current_exception();
        }
        if (stop.stop_requested()) return {};  // cancelled: nothing to report
        return [done, file, error] { done(file, error); };
    });
}

}  // namespace quorilo::app
