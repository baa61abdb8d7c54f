#include "app/services.h"

#include <QtGlobal>
#include <unistd.h>

#include "app/audio_export_runner.h"
#include "app/recording_control.h"
#include "app/router.h"
#include "app/capture_recording.h"
#include "app/mac_app.h"
#include "audio/pulse_context.h"
#include "capture/audio_process_list.h"
#include "capture/import_runner.h"
#include "capture/mac_prefs.h"
#include "capture/meeting_detector.h"
#include "capture/meeting_latency_hold.h"
#include "capture/notification_center.h"
#include "library/installed.h"
#include "library/library.h"
#include "library/localization.h"
#include "library/paths.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "stt/engines/voiceprint_diarizer.h"
#include "stt/model_store.h"
#include "stt/offline_speech.h"
#include "study/ai_task_runner.h"
#include "study/study_store.h"
#include "transcription/activity_assertion.h"
#include "transcription/live_transcriber.h"
#include "transcription/network_cost.h"
#include "transcription/speech_backends.h"
#include "transcription/speech_models.h"
#include "transcription/study_hook.h"
#include "transcription/transcriber.h"

namespace quorilo::app {

namespace {

// Not expensive until the monitor is started at launch; then Qt's answer.
class MonitoredNetworkCost final : public transcription::NetworkCost {
public:
    void start() {
        if (!system_) system_ = std::make_unique<transcription::SystemNetworkCost>();
    }
    bool isExpensive() const override { return system_ && system_->isExpensive(); }

private:
    std::unique_ptr<transcription::SystemNetworkCost> system_;
};

// The importer's way back into the program: the queue, the toasts, the selection.
class ProgramImportHost final : public capture::ImportHost {
public:
    explicit ProgramImportHost(Services& s) : s_(s) {}
    void enqueue(int64_t id) override { s_.transcriber().enqueue(id); }
    void toast(const std::string& text) override { s_.router().toast(text); }
    void select(int64_t id) override { s_.router().setSelected(id); }
    void showMainWindow() override { MacApp::showMainWindow(); }

private:
    Services& s_;
};

}  // namespace

// What the root builds itself when it runs over a folder of its own (tests);
// in the program these come from the session's shared instances.
struct Services::Owned {
    std::shared_ptr<library::SettingsStore> settings;
    std::unique_ptr<library::Paths> paths;
    std::unique_ptr<library::Library> library;
    std::unique_ptr<library::Prefs> prefs;
    std::unique_ptr<stt::OfflineSpeech> offlineSpeech;
};

Services::Services(ServicesConfig config) : owned_(std::make_unique<Owned>()) {
    // 1. Settings, folders, the library and the preferences.
    if (config.root) {
        const auto& root = *config.root;
        owned_->settings = std::make_shared<library::SettingsStore>(root / "config" / "settings.json");
        owned_->paths = std::make_unique<library::Paths>(root / "data", root / "tmp");
        owned_->library = std::make_unique<library::Library>(*owned_->paths);
        owned_->prefs = std::make_unique<library::Prefs>(*owned_->settings);
        // Installed so that what reads them through shared() (the interface
        // language, the AI tasks) sees the same ones.
        library::Installed<library::Library>::install(owned_->library.get());
        library::Installed<library::Prefs>::install(owned_->prefs.get());
        settings_ = owned_->settings.get();
        paths_ = owned_->paths.get();
        library_ = owned_->library.get();
        prefs_ = owned_->prefs.get();
    } else {
        settings_ = &library::SettingsStore::shared();
        paths_ = &library::Paths::shared();
        library_ = &library::Library::shared();
        prefs_ = &library::Prefs::shared();
    }

    // 2. Window state.
    router_ = std::make_unique<Router>();
    Router::install(router_.get());

    // 3. The speech-model manager and the study store (the library's pruner).
    if (config.root) {
        auto environment = stt::OfflineSpeech::Environment::system();
        environment.store = stt::ModelStore(*config.root / "models");
        owned_->offlineSpeech = std::make_unique<stt::OfflineSpeech>(
            transcription::applicationSpeechBackends(environment.store, *owned_->settings),
            transcription::speechModelPreferenceKey, owned_->settings, std::move(environment));
        offlineSpeech_ = owned_->offlineSpeech.get();
    } else {
        offlineSpeech_ = &transcription::sharedOfflineSpeech();
    }
    study_ = std::make_unique<study::StudyStore>(paths_->root());
    study::StudyStore::install(study_.get());
    library_->setStudyPruner(study_.get());
    aiTasks_ = std::make_unique<study::AITaskRunner>();
    // A write that fails means the user's changes may not last: they are told.
    auto toastFailure = [this](const QString& message) { router_->toast(message.toStdString()); };
    QObject::connect(library_, &library::Library::saveFailed, router_.get(), toastFailure);
    QObject::connect(study_.get(), &study::StudyStore::saveFailed, router_.get(), toastFailure);

    // 4. Speech models, the batch transcriber and the live transcriber; the
    //    models re-queue through the transcriber built right after them.
    network_ = std::make_shared<MonitoredNetworkCost>();
    transcription::SpeechModels::Context models;
    models.wifiOnly = [this] { return prefs_->wifiOnly(); };
    models.network = network_;
    models.liveNotes = [this] { return library_->live(); };
    models.hasAudioFile = [this](const library::Note& n) { return library_->hasAudio(n); };
    models.enqueue = [this](int64_t id) {
        if (transcriber_) transcriber_->enqueue(id);
    };
    speechModels_ = std::make_unique<transcription::SpeechModels>(
        *offlineSpeech_, [] { return library::Localizer::systemLanguagesFromEnvironment(); }, std::move(models));
    transcription::SpeechModels::install(speechModels_.get());

    studyHook_ = std::make_unique<transcription::StudyHook>(*study_, *library_);
    auto* speech = speechModels_.get();
    auto engine = [speech](const std::optional<std::string>& language) { return speech->engine(language); };
    transcription::Transcriber::Services batch;
    batch.engine = engine;
    const stt::ModelStore modelStore = config.root ? stt::ModelStore(*config.root / "models") : stt::ModelStore::shared();
    batch.diarizer = [modelStore] { return std::make_unique<stt::VoiceprintDiarizer>(modelStore); };
    batch.activity = std::make_shared<transcription::LogindActivityAssertion>();
    batch.hook = studyHook_.get();
    transcriber_ = std::make_unique<transcription::Transcriber>(*library_, *prefs_, std::move(batch));
    transcription::Transcriber::install(transcriber_.get());

    transcription::LiveTranscriber::Services liveParts;
    liveParts.engine = engine;
    liveParts.systemLanguage = [speech] { return speech->systemLanguage(); };
    liveParts.hook = studyHook_.get();  // an adopted transcript drafts study cards like a batch one
    liveParts.text = [](const std::string& key) { return library::L::raw(key); };
    live_ = std::make_unique<transcription::LiveTranscriber>(*library_, *prefs_, std::move(liveParts));
    transcription::LiveTranscriber::install(live_.get());

    // 5. Meeting detection, the capture settings and the notices.
    capture::AudioProcessSource* processes = config.processes;
    if (!processes) processes = &capture::AudioProcessList::shared();
    detector_ = std::make_unique<capture::MeetingDetector>(
        *processes, config.pollTimer ? config.pollTimer() : std::make_unique<capture::QtPollTimer>(),
        static_cast<int32_t>(::getpid()));
    meetingHold_ = std::make_unique<capture::MeetingLatencyHold>(*detector_, pulse());
    macPrefs_ = std::make_unique<capture::MacPrefs>(*settings_, *detector_,
                                                    config.loginItem ? *config.loginItem
                                                                     : capture::LoginItem::forCurrentUser());
    macPrefs_->toast = [this](const std::string& text) { router_->toast(text); };
    notifications_ = std::make_unique<capture::NotificationCenter>(config.bus ? *config.bus
                                                                             : QDBusConnection::sessionBus());

    // 6. The importer, the audio exports, and the recording session over all of the above.
    importHost_ = std::make_unique<ProgramImportHost>(*this);
    importer_ = std::make_unique<capture::ImportRunner>(
        capture::Importer::Context{*library_, *prefs_, importHost_.get()});
    audioExports_ = std::make_unique<AudioExportRunner>(*paths_);
    recording_ = config.recording ? config.recording(*this) : makeRecordingControl(*this);

    library::Installed<Services>::install(this);
}

Services::~Services() {
    shutDown();
    library::Installed<Services>::install(nullptr);
    recording_.reset();
    audioExports_.reset();
    importer_.reset();
    importHost_.reset();
    notifications_.reset();
    macPrefs_.reset();
    meetingHold_.reset();
    detector_.reset();
    transcription::LiveTranscriber::install(nullptr);
    live_.reset();
    transcription::Transcriber::install(nullptr);
    transcriber_.reset();
    studyHook_.reset();
    transcription::SpeechModels::install(nullptr);
    speechModels_.reset();
    aiTasks_.reset();
    library_->setStudyPruner(nullptr);
    study::StudyStore::install(nullptr);
    study_.reset();
    Router::install(nullptr);
    router_.reset();
    if (owned_->library) {
        library::Installed<library::Library>::install(nullptr);
        library::Installed<library::Prefs>::install(nullptr);
    }
    owned_.reset();
}

Services& Services::shared() { return library::Installed<Services>::require("Services"); }

bool Services::exists() { return library::Installed<Services>::get() != nullptr; }

audio::PulseContext& Services::pulse() { return audio::PulseContext::shared(); }

void Services::startNetworkMonitor() { static_cast<MonitoredNetworkCost&>(*network_).start(); }

void Services::shutDown() {
    if (shutDown_) return;
    shutDown_ = true;
    using std::chrono::milliseconds;
    const auto gaveUp = [](const char* what, milliseconds waited) {
        qWarning("Quorilo: quit: %s after %lld ms; the program ends without waiting longer", what,
                 static_cast<long long>(waited.count()));
    };

    // 1. Nothing new starts: no meeting detection, no live transcript. The
    //    recovery of a recording left by an earlier run stops and keeps its
    //    folder for the next launch.
    if (detector_) detector_->stop();
    if (recording_) recording_->cancelRecovery();
    // An import cut short leaves no file and no note; the user imports it again.
    if (importer_) importer_->cancel();
    // So does an audio export; the user exports it again.
    if (!audioExports_->cancelAll(AudioExportRunner::kQuitWait))
        gaveUp("audio exports were still running", AudioExportRunner::kQuitWait);
    if (live_) live_->cancel();

    // 2. The workers that write the stores stop: AI tasks are cancelled (a model
    //    request in flight is aborted) before the study store and the library
    //    they write go; the transcriber's worker is stopped and waited for, as
    //    long as a stop takes to reach it (a model being loaded does not hear
    //    it); its note returns to the queue at the next launch.
    if (!aiTasks_->cancelAll(study::AITaskRunner::kQuitWait))
        gaveUp("AI tasks were still running", study::AITaskRunner::kQuitWait);
    if (transcriber_) {
        if (!transcriber_->stopFor(transcription::Transcriber::kQuitWait))
            gaveUp("a transcription was still running", transcription::Transcriber::kQuitWait);
        transcription::Transcriber::install(nullptr);
        transcriber_.reset();
    }

    // 3. Every store is on disk. The library is written by a thread of its own:
    //    its last saves (and a progress change still waiting for one) are waited
    //    for; every other change was handed to it when made. Settings are written
    //    by whichever thread sets them: one still writing is waited for. The study
    //    store, transcripts and AI results are written on the main thread as they
    //    change.
    if (!library_->flushFor(kQuitSaveWait)) gaveUp("library.json was still being written", kQuitSaveWait);
    if (!settings_->waitForWrites(kQuitSaveWait)) gaveUp("settings.json was still being written", kQuitSaveWait);
}

}  // namespace quorilo::app
