#pragma once
// Puts a note into a test library with a copy of the given audio file as its
// recording, as a finished recording or an import leaves it: queued for the
// transcriber.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "library/library.h"
#include "library/paths.h"

namespace quorilo::test {

inline int64_t addQueuedNote(library::Library& lib, const library::Paths& paths, const std::filesystem::path& audio,
                             int64_t id, std::optional<std::string> language = std::nullopt) {
    std::filesystem::create_directories(paths.audio());
    const std::string name = "note-" + std::to_string(id) + audio.extension().string();
    std::filesystem::copy_file(audio, paths.audio() / name, std::filesystem::copy_options::overwrite_existing);
    library::Note n;
    n.id = id;
    n.title = "Note";
    n.audioFile = name;
    n.language = std::move(language);
    return lib.add(n);
}

}  // namespace quorilo::test
