/*
 * Joins the backends' models and the built-in ones into one catalog and runs each download on its
 * own worker thread. install() records a task, announces it and starts the worker; progress and
 * the end of the download come back through applyProgress() and finishDownload(), which update the
 * shared maps under lock_ and then notify the listeners. Each download carries a generation
 * number, so a late report from a cancelled one cannot touch its successor for the same model.
 * Listeners are called with lock_ released, because they may call methods that take it.
 */
#include "stt/offline_speech.h"

#include "stt/model_recommender.h"

namespace quorilo::stt {

std::optional<std::string> OfflineSpeech::Change::errorDescription() const {
    if (!error) return std::nullopt;
    try {
        // Rethrowing is the way to get from an exception_ptr to the exception's own text; whatever
        // is not a std::exception falls to the last handler.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("Unknown error");
    }
}

OfflineSpeech::Environment OfflineSpeech::Environment::system() {
    return Environment{DeviceProfile::current(), systemSpeechPlatform(), ModelStore::shared(),
                       BuiltinEngineMakers::system()};
}

OfflineSpeech::OfflineSpeech(std::vector<Backend> backends, std::string preferenceKey,
                             std::shared_ptr<KeyValueStore> defaults, Environment environment)
    : preferenceKey_(std::move(preferenceKey)), defaults_(std::move(defaults)), env_(std::move(environment)) {
    if (!defaults_) defaults_ = std::make_shared<InMemoryKeyValueStore>();
    if (!env_.platform) env_.platform = systemSpeechPlatform();
    std::vector<ModelDescriptor> rows;
    for (const auto& backend : backends) {
        rows.insert(rows.end(), backend.catalog.begin(), backend.catalog.end());
        // The first backend of an engine id keeps its installer.
        if (backend.installer) installers_.try_emplace(backend.engineId, backend.installer);
    }
    // The built-in rows go in last, and registerModels() lets a later row replace an earlier one,
    // so on an equal id the built-in descriptor wins over a backend's.
    const auto& builtIn = AppleEngines::catalog();
    rows.insert(rows.end(), builtIn.begin(), builtIn.end());
    catalog_.registerModels(rows);
}

OfflineSpeech::~OfflineSpeech() {
    std::list<Worker> workers;
    {
        std::lock_guard guard(lock_);
        // Set under the same lock that install() holds while it starts and stores a worker. Either
        // that worker is already in the list taken here, or install() sees the flag and starts
        // none.
        closing_ = true;
        for (auto& [id, task] : tasks_) task.stop.request_stop();
        workers.swap(workers_);
    }
    // Joined without lock_, since a worker that is still ending needs it in applyProgress() and
    // finishDownload(). The joins wait until each installer has returned, so destruction takes as
    // long as the slowest one needs to react to its stop request.
    for (auto& w : workers)
        if (w.thread.joinable()) w.thread.join();
}

OfflineSpeech::ListenerId OfflineSpeech::addChangeListener(Listener listener) {
    std::lock_guard guard(deliveryLock_);
    ListenerId id = ++nextListener_;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void OfflineSpeech::removeChangeListener(ListenerId id) {
    std::lock_guard guard(deliveryLock_);
    listeners_.erase(id);
}

void OfflineSpeech::notify(std::exception_ptr error) {
    // Held for the whole round, so addChangeListener() and removeChangeListener() on another
    // thread wait until it is over. Once such a removal returns, the listener is not called again.
    std::lock_guard guard(deliveryLock_);
    // A listener may add or remove listeners while it is called.
    std::vector<std::pair<ListenerId, Listener>> current(listeners_.begin(), listeners_.end());
    Change change{this, error};
    for (auto& [id, listener] : current) {
        if (!listeners_.count(id)) continue;  // removed by an earlier listener of this round
        try {
            listener(change);
        } catch (...) {
            // A listener's failure is its own; the others still hear of the change.
        }
    }
}

std::map<std::string, double> OfflineSpeech::downloading() const {
    std::lock_guard guard(lock_);
    return downloading_;
}

std::optional<double> OfflineSpeech::downloadFraction(const std::string& modelId) const {
    std::lock_guard guard(lock_);
    auto it = downloading_.find(modelId);
    if (it == downloading_.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<ModelInstalling> OfflineSpeech::installerFor(const std::string& engineId) const {
    // No lock is needed for the lookup: the constructor fills the map and the methods here only
    // read it.
    auto it = installers_.find(engineId);
    return it == installers_.end() ? nullptr : it->second;
}

bool OfflineSpeech::isInstalled(const ModelDescriptor& m) const {
    if (m.isBuiltIn()) return true;
    auto installer = installerFor(m.engineId);
    return installer && installer->isInstalled(m);
}

bool OfflineSpeech::isAvailable(const ModelDescriptor& m) const {
    if (m.engineId == AppleEngines::analyzerEngineId)
        return env_.platform->analyzerSupported() && env_.platform->analyzerAvailable();
    return true;
}

std::set<std::string> OfflineSpeech::installedIds() const {
    std::set<std::string> ids;
    for (const auto& m : models())
        if (isInstalled(m)) ids.insert(m.id());
    return ids;
}

std::optional<ModelDescriptor> OfflineSpeech::recommended(const std::string& language) const {
    std::vector<ModelDescriptor> candidates;
    for (const auto& m : models())
        if (!m.isBuiltIn()) candidates.push_back(m);
    return ModelRecommender::recommend(candidates, env_.device, language, ModelRecommender::Goal::balanced,
                                       installedIds());
}

std::optional<ModelDescriptor> OfflineSpeech::recommendedForAuto() const {
    std::vector<ModelDescriptor> candidates;
    // Models with a language list are left out here because recommend() is called without a
    // language, and supports() would then let them pass.
    for (const auto& m : models())
        if (!m.isBuiltIn() && !m.languages) candidates.push_back(m);
    return ModelRecommender::recommend(candidates, env_.device, std::nullopt,
                                       ModelRecommender::Goal::balanced, installedIds());
}

std::optional<int64_t> OfflineSpeech::sizeOnDisk(const ModelDescriptor& m) const {
    if (m.isBuiltIn()) return std::nullopt;
    auto installer = installerFor(m.engineId);
    // Tested before the store is asked, because directory() creates a missing folder; a model that
    // is not installed must not leave an empty one behind. It can also throw, which ends as no
    // size.
    if (!installer || !installer->isInstalled(m)) return std::nullopt;
    try {
        return env_.store.sizeOnDisk(env_.store.directory(m.engineId));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string OfflineSpeech::preferredId() const {
    return defaults_->string(preferenceKey_).value_or("");
}

void OfflineSpeech::setPreferredId(const std::string& id) {
    defaults_->setString(preferenceKey_, id);
    notify();
}

// The caller holds lock_ and must join the returned threads after releasing it; destroying one
// that is still joinable would end the program.
std::vector<std::thread> OfflineSpeech::takeFinishedWorkersLocked() {
    std::vector<std::thread> done;
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished->load()) {
            done.push_back(std::move(it->thread));
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
    return done;
}

void OfflineSpeech::install(const ModelDescriptor& m) {
    auto installer = installerFor(m.engineId);
    if (!installer) return;
    const std::string id = m.id();
    uint64_t generation;
    std::stop_source stop;
    std::vector<std::thread> finished;
    {
        std::lock_guard guard(lock_);
        // A second call for a model that is already downloading does nothing, so one model has at
        // most one current task.
        if (closing_ || tasks_.count(id)) return;
        generation = ++nextGeneration_;
        tasks_.emplace(id, Task{generation, stop});
        // The entry exists before the announcement, so listeners already find the download at 0
        // when they ask.
        downloading_[id] = 0;
        finished = takeFinishedWorkersLocked();
    }
    // These threads have set their flag as their last step, so the joins are short.
    for (auto& t : finished) t.join();
    notify();
    // Held from the check until the worker is stored, so that neither cancel() nor the destructor
    // can come between them.
    std::lock_guard guard(lock_);
    // A cancel between the announcement and here has already ended this download.
    auto task = tasks_.find(id);
    if (closing_ || task == tasks_.end() || task->second.generation != generation) return;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, m, installer, generation, stop, flag] {
        runDownload(m, installer, generation, stop);
        // Set only after runDownload() has returned, and with it the listeners called at its end.
        // A listener that calls install() from this worker therefore finds the flag still false,
        // and the thread never tries to join itself.
        flag->store(true);
    });
    workers_.push_back(Worker{std::move(thread), flag});
}

void OfflineSpeech::runDownload(ModelDescriptor m, std::shared_ptr<ModelInstalling> installer,
                                uint64_t generation, std::stop_source stop) {
    const std::string id = m.id();
    std::exception_ptr error;
    try {
        // The token belongs to a copy of the stop source kept in tasks_. Copies share one state,
        // so a request made by cancel() or the destructor reaches the installer.
        installer->install(
            m, [this, id, generation](const STTProgress& p) { applyProgress(id, generation, p); },
            stop.get_token());
    } catch (...) {
        error = std::current_exception();
    }
    // A cancelled download's error, whatever it is, is not reported.
    finishDownload(id, generation, stop.stop_requested() ? nullptr : error);
}

void OfflineSpeech::applyProgress(const std::string& id, uint64_t generation, const STTProgress& progress) {
    if (!progress.fraction) return;
    {
        std::lock_guard guard(lock_);
        // Reports of an ended, cancelled or superseded download change nothing.
        auto task = tasks_.find(id);
        if (closing_ || task == tasks_.end() || task->second.generation != generation) return;
        auto entry = downloading_.find(id);
        if (entry == downloading_.end()) return;
        entry->second = *progress.fraction;
    }
    notify();
}

void OfflineSpeech::finishDownload(const std::string& id, uint64_t generation, std::exception_ptr error) {
    {
        std::lock_guard guard(lock_);
        // During destruction nothing is cleaned up or announced, so no listener hears from an
        // object that is going away.
        if (closing_) return;
        // Only this download's own entries go: after a cancel the model may be
        // downloading again, and that newer download keeps its entries.
        auto task = tasks_.find(id);
        // Say download 1 is cancelled and the model is installed again as download 2. When worker
        // 1 ends, it finds generation 2 here and leaves both entries alone, but still notifies.
        if (task != tasks_.end() && task->second.generation == generation) {
            tasks_.erase(task);
            downloading_.erase(id);
        }
    }
    notify(error);
}

void OfflineSpeech::cancel(const ModelDescriptor& m) {
    const std::string id = m.id();
    {
        std::lock_guard guard(lock_);
        auto task = tasks_.find(id);
        if (task != tasks_.end()) {
            // The request only asks the installer to stop, and nothing waits for it here. Erasing
            // the task at once frees the id, so install() may start a new download while the old
            // worker is still winding down.
            task->second.stop.request_stop();
            tasks_.erase(task);
        }
        downloading_.erase(id);
    }
    notify();
}

void OfflineSpeech::remove(const ModelDescriptor& m) {
    if (auto installer = installerFor(m.engineId)) {
        try {
            installer->uninstall(m);
        } catch (...) {
            // Dropped by design: the listeners re-read what is installed.
        }
    }
    // Clearing the preference sends a notification of its own, so removing the preferred model
    // announces two changes.
    if (preferredId() == m.id()) setPreferredId("");
    notify();
}

}  // namespace quorilo::stt
