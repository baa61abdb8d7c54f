#pragma once
// How an exported file reaches the place the user chose: the save panel, then
// a copy written beside the destination and renamed over it, so a file that
// is being replaced stays whole until its successor is complete. The exporter's
// own temporary file goes once the panel is answered.
#include <filesystem>
#include <string>

#include "library/note.h"

namespace quorilo::app {

struct MainWindowDeps;

// Throws std::system_error; on failure the destination is as it was.
void replaceFileWith(const std::filesystem::path& source, const std::filesystem::path& destination);

// Offers the file in the save panel and copies it; a failure becomes a toast.
// Then the export's folder goes, unless the file was saved into it.
void saveExport(MainWindowDeps& deps, const std::filesystem::path& file);

// Converts the note's audio ("m4a" or "wav") on the program's audio-export
// runner, then offers the file through the router, which the main window in
// front answers with its save panel; failures become a toast. The export is
// tied to neither the detail nor its window.
void exportAudio(MainWindowDeps& deps, const library::Note& note, const std::string& format);

}  // namespace quorilo::app
