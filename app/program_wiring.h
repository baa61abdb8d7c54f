#pragma once
// How the program connects its windows to its services, in one place, so the
// shell and the scripted runs of the main window build them the same way.
#include <filesystem>
#include <vector>

#include "app/main_window/main_window_deps.h"

namespace quorilo::app {

class RecordingControls;
class Services;

// Imports media files as notes: queued for transcription, announced through the
// router, and shown in the main window.
void importFiles(Services& services, const std::vector<std::filesystem::path>& files);

// What the main window works with in the program.
MainWindowDeps mainWindowDeps(Services& services, RecordingControls& recording);

}  // namespace quorilo::app
