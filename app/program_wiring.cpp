/*
 * Gathers the references and callbacks through which the main window reaches the services, and
 * passes file imports on to the importer.
 */
#include "app/program_wiring.h"

#include "app/router.h"
#include "app/services.h"
#include "audio/playback_pulse.h"
#include "audio/player.h"
#include "capture/import_runner.h"
#include "study/ai_runner.h"
#include "transcription/live_transcriber.h"
#include "transcription/transcriber.h"

namespace quorilo::app {

void importFiles(Services& services, const std::vector<std::filesystem::path>& files) {
    services.importer().importFiles(files);
}

// The callbacks hold `s` by reference and ask it for the service at each call, so it must outlive
// every window that uses the result.
MainWindowDeps mainWindowDeps(Services& s, RecordingControls& recording) {
    MainWindowDeps deps{s.library(), s.prefs(),    s.router(),  recording,
                        s.live(),    s.detector(), s.aiTasks(), s.audioExports()};
    deps.enqueue = [&s](int64_t id) { s.transcriber().enqueue(id); };
    deps.cancel = [&s](int64_t id) {
        s.live().dismiss(id);  // a note whose live transcript still finishes
        s.transcriber().cancel(id);
    };
    // Each call builds a new player, owned by the caller, over the same pulse context.
    deps.makePlayer = [&s] { return std::make_unique<audio::Player>(audio::pulsePlaybackOpener(s.pulse())); };
    deps.ai = study::AIService::sharedEnvironment();
    deps.importFiles = [&s](const std::vector<std::filesystem::path>& files) { importFiles(s, files); };
    deps.imports = &s.importer();
    return deps;
}

}  // namespace quorilo::app
