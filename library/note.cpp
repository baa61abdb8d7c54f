/*
 * Converts transcript states to and from their stored strings, and turns a note's audio name into
 * a path in the audio folder. Parsing compares against toString's own output, so one spelling
 * serves both directions.
 */
#include "library/note.h"

namespace quorilo::library {

namespace fs = std::filesystem;

std::string_view toString(TranscriptStatus s) {
    switch (s) {
        case TranscriptStatus::none: return "none";
        case TranscriptStatus::queued: return "queued";
        case TranscriptStatus::running: return "running";
        case TranscriptStatus::done: return "done";
        case TranscriptStatus::failed: return "failed";
    }
    return "none";
}

std::optional<TranscriptStatus> transcriptStatusFromString(std::string_view s) {
    // A new state belongs in this list too, or its text reads back as nullopt.
    for (auto st : {TranscriptStatus::none, TranscriptStatus::queued, TranscriptStatus::running, TranscriptStatus::done,
                    TranscriptStatus::failed})
        if (toString(st) == s) return st;
    return std::nullopt;
}

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<fs::path> Note::audioPath(const fs::path& audioFolder) const {
    if (!audioFile || !isPlainFileName(*audioFile)) return std::nullopt;
    return audioFolder / *audioFile;
}

bool Note::hasAudio(const fs::path& audioFolder) const {
    auto path = audioPath(audioFolder);
    std::error_code ec;
    // With the error_code overload a failed lookup counts as no audio instead of throwing.
    return path && fs::is_regular_file(*path, ec);
}

}  // namespace quorilo::library
