// Audio export: M4A (copied when stored as M4A, else extracted) or 16-bit WAV.
#include <algorithm>

#include "library/audio_transcode.h"
#include "library/exporter.h"
#include "library/paths.h"
#include "library/stoppable_copy.h"
#include "stt/stt_error.h"

namespace quorilo::library::Exporter {

namespace fs = std::filesystem;

void toWav(const fs::path& src, const fs::path& dst, std::stop_token stop) { AudioTranscode::toWav(src, dst, stop); }

fs::path exportAudio(const Paths& paths, const Note& note, std::string_view format, std::stop_token stop,
                     const std::function<void(double)>& progress) {
    const auto source = note.audioPath(paths.audio());
    if (!source || !note.hasAudio(paths.audio())) throw ExportError(ExportError::Kind::noAudio);
    const fs::path destination = url(paths, baseName(note) + "." + std::string(format));
    // Written under a hidden name, renamed once complete.
    const fs::path partial = partialName(destination);
    std::string ext = source->extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    try {
        if (format == "wav") {
            AudioTranscode::toWav(*source, partial, stop, progress);
        } else if (ext == ".m4a") {
            copyFileStoppably(*source, partial, stop);
        } else {
            AudioTranscode::extractToM4A(*source, partial, stop, progress);
        }
        // The encoder and the copy create files as the umask allows (a copy even takes
        // the source's mode); a note's audio is private like every file of ours.
        fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        // A stop that came while the file was finished still drops it.
        if (stop.stop_requested()) throw stt::CancellationError();
        fs::rename(partial, destination);
    } catch (...) {
        // A conversion that failed or was stopped leaves nothing: its fresh folder goes with it.
        discard(paths, destination);
        throw;
    }
    return destination;
}

}  // namespace quorilo::library::Exporter
