#pragma once
// The application's speech-model management over the toolkit's model manager:
// the model and engine for a transcription (the system's language standing in
// where needed), the settings pane's lists, the memory fit, downloads with the
// consent asked before using a metered network, the removal of failed
// downloads, the launch pruning and the re-queuing of notes that waited for a
// model. Main thread; the manager's announcements are bridged onto it.
#include <atomic>
#include <cstdint>
#include <map>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "library/note.h"
#include "stt/offline_speech.h"
#include "transcription/network_cost.h"

namespace quorilo::transcription {

class SpeechModels final : public QObject {
    Q_OBJECT
public:
    using EngineChoice = stt::OfflineSpeech::EngineChoice;
    using LanguageSource = std::function<std::vector<std::string>()>;

    // What the application side provides; every member may be left empty.
    struct Context {
        std::function<bool()> wifiOnly;                            // Prefs::wifiOnly
        std::shared_ptr<const NetworkCost> network;                // none: never expensive
        std::function<std::vector<library::Note>()> liveNotes;     // Library::live
        std::function<bool(const library::Note&)> hasAudioFile;    // the note's audio file exists
        std::function<void(int64_t)> enqueue;                      // Transcriber::enqueue without a language
    };

    // manager: outlives this object; systemLanguages: the system's preferred languages, best first.
    SpeechModels(stt::OfflineSpeech& manager, LanguageSource systemLanguages, Context context = {},
                 QObject* parent = nullptr);
    ~SpeechModels() override;

    // The instance the application installed (app/Services builds it).
    static SpeechModels& shared();
    static void install(SpeechModels* instance);

    stt::OfflineSpeech& manager() const { return manager_; }

    // The model and a new, unprepared engine for a transcription in the language
    // (none: detect it), or none. Blocks while the manager asks the platform; call
    // it from a worker thread. Never throws.
    std::optional<EngineChoice> engine(const std::optional<std::string>& language) const;
    // The base code of the first preferred system language, "en" when none.
    std::string systemLanguage() const;

    // Lists, recomputed on every call.
    std::vector<stt::ModelDescriptor> downloadable() const;
    std::vector<stt::ModelDescriptor> installed() const;
    std::vector<stt::ModelDescriptor> builtIn() const;
    std::optional<stt::ModelDescriptor> recommended() const;
    // Available here and within the machine's memory.
    bool fits(const stt::ModelDescriptor& m) const;

    // Starts the download, or, on a metered network with Wi-Fi-only on and
    // without `anyway`, asks for consent through cellularAsk. Dropped silently
    // when the model does not fit.
    void install(const stt::ModelDescriptor& m, bool anyway = false);
    // The consent alert's answers; both clear cellularAsk.
    void confirmCellular();
    void dismissCellular();
    // The alert's title: the model's name without a trailing " (N MB)".
    static std::string alertTitle(const std::optional<stt::ModelDescriptor>& m);

    int64_t tick() const { return tick_; }
    const std::optional<std::string>& lastError() const { return lastError_; }
    void clearError() { setLastError(std::nullopt); }
    const std::optional<stt::ModelDescriptor>& cellularAsk() const { return cellularAsk_; }
    std::set<std::string> installing() const;

    // Removes installed models that cannot be used here (not while downloading); at launch.
    void pruneUnusable();
    // Queues the untrashed notes that waited for a model, once a downloadable model is installed.
    void requeueWaiting();

signals:
    void tickChanged();
    void lastErrorChanged();
    void cellularAskChanged();

private:
    void changed(std::optional<std::string> error, uint64_t sequence,
                 const std::map<std::string, double>& downloadingThen);
    void finishInstalls(bool failed, uint64_t sequence, const std::map<std::string, double>& downloadingThen);
    void setLastError(std::optional<std::string> e);
    void setCellularAsk(std::optional<stt::ModelDescriptor> m);

    stt::OfflineSpeech& manager_;
    LanguageSource systemLanguages_;
    Context context_;
    int64_t tick_ = 0;
    std::optional<std::string> lastError_;
    std::optional<stt::ModelDescriptor> cellularAsk_;
    // Model id -> the number of announcements made before its install was asked:
    // an announcement can only tell of its end when it came later.
    std::map<std::string, uint64_t> installing_;
    std::atomic<uint64_t> announcements_{0};
    // While install() asks the manager to start a download on the main thread:
    // the sequence of the announcement that registered it (main thread only).
    std::atomic<bool> registering_{false};
    std::optional<uint64_t> registration_;
    stt::OfflineSpeech::ListenerId listener_ = 0;
};

}  // namespace quorilo::transcription
