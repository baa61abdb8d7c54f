#include "app/program_wiring.h"

#include "app/mac_app.h"
#include "app/router.h"
#include "app/services.h"
#include "audio/playback_pulse.h"
#include "audio/player.h"
#include "capture/importer.h"
#include "study/ai_runner.h"
#include "transcription/transcriber.h"

namespace quorilo::app {

namespace {

// The importer's way back into the program.
class ShellImportHost final : public capture::ImportHost {
public:
    explicit ShellImportHost(Services& s) : s_(s) {}
    void enqueue(int64_t id) override { s_.transcriber().enqueue(id); }
    void toast(const std::string& text) override { s_.router().toast(text); }
    void select(int64_t id) override { s_.router().setSelected(id); }
    void showMainWindow() override { MacApp::showMainWindow(); }

private:
    Services& s_;
};

}  // namespace

void importFiles(Services& services, const std::vector<std::filesystem::path>& files) {
    ShellImportHost host(services);
    capture::Importer::Context ctx{services.library(), services.prefs(), &host};
    capture::Importer::importFiles(ctx, files);
}

MainWindowDeps mainWindowDeps(Services& s, RecordingControls& recording) {
    MainWindowDeps deps{s.library(), s.prefs(), s.router(), recording, s.live(), s.detector(), s.aiTasks()};
    deps.enqueue = [&s](int64_t id) { s.transcriber().enqueue(id); };
    deps.cancel = [&s](int64_t id) { s.transcriber().cancel(id); };
    deps.makePlayer = [&s] { return std::make_unique<audio::Player>(audio::pulsePlaybackOpener(s.pulse())); };
    deps.ai = study::AIService::sharedEnvironment();
    deps.importFiles = [&s](const std::vector<std::filesystem::path>& files) { importFiles(s, files); };
    return deps;
}

}  // namespace quorilo::app
