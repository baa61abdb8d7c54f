#pragma once
// The speech toolkit's model manager: which models exist (the built-in engines'
// rows and those of each downloadable backend), which are on the machine, which
// one the user prefers, the running downloads (one per model), removal, and the
// choice of model and engine for a transcription.
//
// Every change that a listener can see (the preferred model, the running
// downloads and their fractions, the installed models) is announced once as
// "OfflineSpeech.changed" to the registered listeners; only the announcement
// that ends a failed, not cancelled, download carries an "error". Listeners are
// called on the thread that made the change, download workers included: the
// application bridges them onto its main thread with a queued call. A listener
// must not wait for another thread that may itself be calling into the manager.
//
// The manager may be used from any thread; downloads run on worker threads of
// their own and report progress from there.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "stt/builtin_engines.h"
#include "stt/device_profile.h"
#include "stt/key_value_store.h"
#include "stt/model_catalog.h"
#include "stt/model_installing.h"
#include "stt/model_store.h"
#include "stt/speech_platform.h"
#include "stt/transcription_engine.h"

namespace quorilo::stt {

class OfflineSpeech {
  public:
    // One downloadable engine: its id, the models it can install, its installer.
    struct Backend {
        std::string engineId;
        std::vector<ModelDescriptor> catalog;
        std::shared_ptr<ModelInstalling> installer;
    };

    static constexpr std::string_view changedName = "OfflineSpeech.changed";
    static constexpr std::string_view errorKey = "error";

    // One "OfflineSpeech.changed" announcement.
    struct Change {
        const OfflineSpeech* sender = nullptr;
        // The installer's error after a download that failed without being cancelled.
        std::exception_ptr error;
        // The error's description; none without an error.
        std::optional<std::string> errorDescription() const;
    };
    using Listener = std::function<void(const Change&)>;
    using ListenerId = uint64_t;

    // The machine and system the manager works with.
    struct Environment {
        DeviceProfile device;                            // one snapshot for the manager's whole life
        std::shared_ptr<const SpeechPlatform> platform;  // analyser and recogniser facts
        ModelStore store;                                // where downloaded models live
        BuiltinEngineMakers engines;                     // makers of the built-in engines

        // DeviceProfile::current(), this system's platform, ModelStore::shared()
        // and the program's built-in engines.
        static Environment system();
    };

    // A model and a new, unprepared engine for it.
    struct EngineChoice {
        ModelDescriptor model;
        std::shared_ptr<TranscriptionEngine> engine;
    };

    // The catalog holds every backend's rows in order, then the built-in rows (a
    // later row replaces an earlier one of the same id); the first backend of an
    // engine id provides its installer. Nothing is announced.
    OfflineSpeech(std::vector<Backend> backends, std::string preferenceKey,
                  std::shared_ptr<KeyValueStore> defaults, Environment environment = Environment::system());
    // Stops the running downloads and waits for their workers; nothing is
    // announced from then on.
    ~OfflineSpeech();
    OfflineSpeech(const OfflineSpeech&) = delete;
    OfflineSpeech& operator=(const OfflineSpeech&) = delete;

    // Listeners. After removeChangeListener returns, the listener is not called
    // again (unless the removal is made from inside that very call).
    ListenerId addChangeListener(Listener listener);
    void removeChangeListener(ListenerId id);

    // Inventory.
    const ModelCatalog& catalog() const { return catalog_; }
    const DeviceProfile& device() const { return env_.device; }
    const std::string& preferenceKey() const { return preferenceKey_; }
    // Model id -> fraction (as the installer reports it) of each running download.
    std::map<std::string, double> downloading() const;
    std::optional<double> downloadFraction(const std::string& modelId) const;
    // The catalog's rows by engine id, then download size.
    std::vector<ModelDescriptor> models() const { return catalog_.all(); }
    // Built-in rows always; others as their engine's installer says (false without one).
    bool isInstalled(const ModelDescriptor& m) const;
    // The analyser's row only where the system has an analyser that is available now.
    bool isAvailable(const ModelDescriptor& m) const;
    // The device's memory class is at least the model's minimum.
    bool fitsDevice(const ModelDescriptor& m) const { return env_.device.memoryClass() >= m.minMemory; }
    // The balanced pick among the downloadable rows for a language.
    std::optional<ModelDescriptor> recommended(const std::string& language) const;
    // The balanced pick among the multilingual downloadable rows.
    std::optional<ModelDescriptor> recommendedForAuto() const;
    // Disk use of the model's engine folder (shared by every model of that
    // engine); none for built-in, uninstalled or installer-less models, and when
    // the folder cannot be made.
    std::optional<int64_t> sizeOnDisk(const ModelDescriptor& m) const;
    int64_t totalDiskUsage() const { return env_.store.totalSize(); }

    // The preferred model id; "" means none. Setting stores it (unchecked) and announces.
    std::string preferredId() const;
    void setPreferredId(const std::string& id);

    // Starts the model's download unless its engine has no installer or a
    // download of it is already running (then nothing is announced).
    void install(const ModelDescriptor& m);
    // Stops following the model's download, asks its worker to stop, announces.
    void cancel(const ModelDescriptor& m);
    // Uninstalls the model (errors ignored), clears it as the preference, announces.
    void remove(const ModelDescriptor& m);

    // Engine choice. These block while the platform lists its locales, so they
    // belong on a worker thread when the platform may be slow.
    // The chain for a language: preferred model, speech analyser, best installed
    // download, on-device recogniser; none when no step applies.
    std::optional<EngineChoice> engineFor(const std::string& language) const;
    // Without a language: the preferred installed download, else the best
    // installed multilingual download (any installed one when none is multilingual).
    std::optional<EngineChoice> autoEngine() const;
    // engineFor with a language (the empty one included), autoEngine without.
    std::optional<EngineChoice> engine(const std::optional<std::string>& language) const;
    // A new engine for a row; null when none can be made.
    std::shared_ptr<TranscriptionEngine> makeEngine(const ModelDescriptor& m,
                                                    const std::string& language) const;

  private:
    struct Task {
        uint64_t generation;  // tells a download apart from an earlier, cancelled one of the same model
        std::stop_source stop;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::shared_ptr<ModelInstalling> installerFor(const std::string& engineId) const;
    bool appleSupports(const ModelDescriptor& m, const std::string& language) const;
    std::optional<EngineChoice> choose(const ModelDescriptor& m, const std::string& language) const;
    std::set<std::string> installedIds() const;
    void runDownload(ModelDescriptor m, std::shared_ptr<ModelInstalling> installer, uint64_t generation,
                     std::stop_source stop);
    void applyProgress(const std::string& id, uint64_t generation, const STTProgress& progress);
    void finishDownload(const std::string& id, uint64_t generation, std::exception_ptr error);
    std::vector<std::thread> takeFinishedWorkersLocked();
    void notify(std::exception_ptr error = nullptr);

    ModelCatalog catalog_;
    std::map<std::string, std::shared_ptr<ModelInstalling>> installers_;
    std::string preferenceKey_;
    std::shared_ptr<KeyValueStore> defaults_;
    Environment env_;

    mutable std::mutex lock_;  // guards the download state below
    std::map<std::string, double> downloading_;
    std::map<std::string, Task> tasks_;
    std::list<Worker> workers_;
    uint64_t nextGeneration_ = 0;
    bool closing_ = false;

    std::recursive_mutex deliveryLock_;  // serialises announcements; guards the listeners
    std::map<ListenerId, Listener> listeners_;
    ListenerId nextListener_ = 0;
};

}  // namespace quorilo::stt
