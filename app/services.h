#pragma once
// The composition root: every service of the program is built here once, in
// launch order, handed the others it needs, and installed behind its shared()
// accessor. Destruction tears them down in the reverse order. Tests build the
// same root over a scratch folder with fakes for the parts that touch the
// desktop (the recording, the process list, the poll timer, the bus).
#include <QDBusConnection>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "capture/audio_process.h"
#include "capture/login_item.h"
#include "capture/poll_timer.h"

namespace quorilo::audio {
class PulseContext;
}
namespace quorilo::library {
class Library;
class Paths;
class Prefs;
class SettingsStore;
}  // namespace quorilo::library
namespace quorilo::stt {
class OfflineSpeech;
}
namespace quorilo::study {
class AITaskRunner;
class StudyStore;
}  // namespace quorilo::study
namespace quorilo::transcription {
class LiveTranscriber;
class NetworkCost;
class SpeechModels;
class StudyHook;
class Transcriber;
}  // namespace quorilo::transcription
namespace quorilo::capture {
class AudioProcessList;
class ImportHost;
class ImportRunner;
class MacPrefs;
class MeetingDetector;
class MeetingLatencyHold;
class NotificationCenter;
}  // namespace quorilo::capture

namespace quorilo::app {

class AudioExportRunner;
class RecordingControl;
class Router;
class Services;

struct ServicesConfig {
    // A folder holding everything (library, settings.json, speech models);
    // none: this user's session folders.
    std::optional<std::filesystem::path> root;
    // The bus of the notification server; none: the session bus.
    std::optional<QDBusConnection> bus;
    // The applications that take audio input; none: the sound server's list.
    capture::AudioProcessSource* processes = nullptr;
    // The meeting detector's timer; none: a main-thread Qt timer.
    std::function<std::unique_ptr<capture::PollTimer>()> pollTimer;
    // The recording session over the built services; none: the capture controller.
    std::function<std::unique_ptr<RecordingControl>(Services&)> recording;
    // The autostart entry; none: this user's.
    std::optional<capture::LoginItem> loginItem;
};

class Services {
public:
    explicit Services(ServicesConfig config = {});
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // The root that is installed (none before one is built or after it is gone).
    static Services& shared();
    static bool exists();

    library::SettingsStore& settings() { return *settings_; }
    library::Paths& paths() { return *paths_; }
    library::Library& library() { return *library_; }
    library::Prefs& prefs() { return *prefs_; }
    Router& router() { return *router_; }
    stt::OfflineSpeech& offlineSpeech() { return *offlineSpeech_; }
    study::StudyStore& study() { return *study_; }
    study::AITaskRunner& aiTasks() { return *aiTasks_; }
    transcription::SpeechModels& speechModels() { return *speechModels_; }
    transcription::Transcriber& transcriber() { return *transcriber_; }
    transcription::LiveTranscriber& live() { return *live_; }
    capture::MeetingDetector& detector() { return *detector_; }
    capture::MacPrefs& macPrefs() { return *macPrefs_; }
    capture::NotificationCenter& notifications() { return *notifications_; }
    // Every import of the program: the user's files and the recordings' saves.
    capture::ImportRunner& importer() { return *importer_; }
    // Every audio export of the program: the windows start them, the quit cancels them.
    AudioExportRunner& audioExports() { return *audioExports_; }
    RecordingControl& recording() { return *recording_; }
    // The program's one sound-server connection.
    audio::PulseContext& pulse();

    // Starts watching whether the network is metered (the first launch step that needs it).
    void startNetworkMonitor();

    // How long the quit waits for the stores' last writes: a hung disk must not
    // keep the program from ending.
    static constexpr std::chrono::milliseconds kQuitSaveWait{10000};

    // The last of the quit, in order: what starts new work stops, the workers
    // that write the stores are cancelled and waited for, then every store's
    // last write is on disk; each wait is bounded and a wait that gives up says
    // so in the log. The recording must have been stopped before. Once only.
    void shutDown();

private:
    struct Owned;
    std::unique_ptr<Owned> owned_;
    library::SettingsStore* settings_ = nullptr;
    library::Paths* paths_ = nullptr;
    library::Library* library_ = nullptr;
    library::Prefs* prefs_ = nullptr;
    std::unique_ptr<Router> router_;
    stt::OfflineSpeech* offlineSpeech_ = nullptr;
    std::unique_ptr<study::StudyStore> study_;
    std::unique_ptr<study::AITaskRunner> aiTasks_;
    std::shared_ptr<transcription::NetworkCost> network_;
    std::unique_ptr<transcription::SpeechModels> speechModels_;
    std::unique_ptr<transcription::StudyHook> studyHook_;
    std::unique_ptr<transcription::Transcriber> transcriber_;
    std::unique_ptr<transcription::LiveTranscriber> live_;
    std::unique_ptr<capture::AudioProcessList> processList_;
    std::unique_ptr<capture::MeetingDetector> detector_;
    std::unique_ptr<capture::MeetingLatencyHold> meetingHold_;
    std::unique_ptr<capture::MacPrefs> macPrefs_;
    std::unique_ptr<capture::NotificationCenter> notifications_;
    std::unique_ptr<capture::ImportHost> importHost_;
    std::unique_ptr<capture::ImportRunner> importer_;
    std::unique_ptr<AudioExportRunner> audioExports_;
    std::unique_ptr<RecordingControl> recording_;
    bool shutDown_ = false;
};

}  // namespace quorilo::app
