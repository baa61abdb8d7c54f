#pragma once
// What the main window and the views inside it work with. The application
// fills it from its services once; tests fill it with a scratch library and
// fakes. Every view takes it by reference and never reaches for shared().
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "study/ai_runner.h"

namespace quorilo::audio {
class Player;
}
namespace quorilo::library {
class Library;
class Prefs;
}  // namespace quorilo::library
namespace quorilo::transcription {
class LiveTranscriber;
}
namespace quorilo::capture {
class ImportRunner;
class MeetingDetector;
}  // namespace quorilo::capture
namespace quorilo::study {
class AITaskRunner;
}

namespace quorilo::app {

class AudioExportRunner;
class RecordingControls;
class Router;

struct MainWindowDeps {
    library::Library& library;
    library::Prefs& prefs;
    Router& router;
    RecordingControls& recording;
    transcription::LiveTranscriber& live;
    capture::MeetingDetector& meetings;
    // Runs the AI tasks off the main thread; the quit cancels them.
    study::AITaskRunner& aiTasks;
    // Converts notes' audio for export off the main thread; the quit cancels them.
    AudioExportRunner& audioExports;
    // The batch transcriber's queue (Transcriber::enqueue with no language, and cancel).
    std::function<void(int64_t)> enqueue;
    std::function<void(int64_t)> cancel;
    // A new player for one shown note.
    std::function<std::unique_ptr<audio::Player>()> makePlayer;
    // Where AI tasks read transcripts and store their results (AIService::run).
    study::AIService::Environment ai;
    // The importer's user import (Importer::importFiles): in order, one toast per failure.
    std::function<void(const std::vector<std::filesystem::path>&)> importFiles;
    // The imports under way, which the note list shows; may be null.
    capture::ImportRunner* imports = nullptr;
    // The open panel for media files (empty: cancelled) and the save panel for
    // one file (none: cancelled). Defaults: the platform's file dialogs.
    std::function<std::vector<std::filesystem::path>()> chooseMedia;
    std::function<std::optional<std::filesystem::path>(const std::string& proposedName)> chooseSaveLocation;
    // Opens the settings window; none: the toolbar has no settings button.
    std::function<void()> openSettings;
    // Opens the settings on their speech-models pane; none: a note waiting for
    // a model offers no way there.
    std::function<void()> openModels;
    // Shows a file selected in the file manager. Default: FileManager::reveal.
    std::function<void(const std::filesystem::path&)> reveal;
};

}  // namespace quorilo::app
