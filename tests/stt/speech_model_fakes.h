/*
 * Lets a test decide when each model download ends and watch how the manager reacts.
 * FakeInstaller::install() parks its calling thread on a future; the test fetches that Call with
 * call(), can report progress or look at the stop token, and then sets the outcome. ChangeRecorder
 * stores the manager's announcements, and waitFor() lets the test catch up with them. Lists used
 * by several threads are guarded by a mutex. The test's waits end after five seconds, but
 * install() waits until an outcome is set.
 */
#pragma once
// Fakes for the model manager's tests: an installer whose downloads the test
// drives step by step, engines that say who made them, a scripted platform, and
// a recorder of announcements.
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "stt/builtin_engines.h"
#include "stt/model_installing.h"
#include "stt/offline_speech.h"
#include "stt/speech_platform.h"

namespace quorilo::test {

using namespace std::chrono_literals;

// Does no speech work: it is not ready, prepares nothing and returns an empty transcript. Tests
// tell engines apart by engine id and madeFor().
class FakeEngine : public stt::TranscriptionEngine {
  public:
    FakeEngine(std::string engineId, std::string madeFor)
        : engineId_(std::move(engineId)), madeFor_(std::move(madeFor)) {}
    stt::EngineInfo info() const override { return stt::EngineInfo{engineId_}; }
    bool isReady() override { return false; }
    void prepare(const stt::ProgressCallback&, std::stop_token) override {}
    stt::Transcript transcribe(std::span<const float>, const stt::STTOptions&, const stt::ProgressCallback&,
                               std::stop_token) override {
        return {};
    }
    void unload() override {}
    const std::string& madeFor() const { return madeFor_; }  // language or model id it was made for

  private:
    std::string engineId_, madeFor_;
};

// A null engine gives an empty string, so a test can compare the result without checking the
// pointer first.
inline std::string engineIdOf(const std::shared_ptr<stt::TranscriptionEngine>& e) {
    return e ? e->info().engineId : "";
}

inline stt::BuiltinEngineMakers fakeMakers() {
    stt::BuiltinEngineMakers makers;
    makers.speech = [](const std::string& language) {
        return std::make_shared<FakeEngine>("apple.speech", language);
    };
    makers.analyzer = [](const std::string& language) {
        return std::make_shared<FakeEngine>("apple.analyzer", language);
    };
    return makers;
}

// Tests set these fields directly and no lock protects them, so change them while no other thread
// is querying the platform.
struct FakePlatform : stt::SpeechPlatform {
    bool supported = false, available = false;
    std::vector<std::string> analyzer, recognizer{"en-US"};
    bool analyzerSupported() const override { return supported; }
    bool analyzerAvailable() const override { return available; }
    std::vector<std::string> analyzerLocales() const override { return analyzer; }
    std::vector<std::string> recognizerOnDeviceLocales() const override { return recognizer; }
};

// An installer whose downloads wait until the test ends them.
class FakeInstaller : public stt::ModelInstalling {
  public:
    struct Call {
        std::string modelId;
        stt::ProgressCallback progress;
        // Kept for the test to inspect. A stop request does not wake install(); the test still has
        // to set the outcome, and only once, as a second set throws.
        std::stop_token stop;
        // An error message to fail with; none = success. The worker makes the
        // exception itself, so no exception object is shared between threads.
        std::promise<std::optional<std::string>> outcome;
    };

    bool isInstalled(const stt::ModelDescriptor& m) const override {
        std::lock_guard g(lock_);
        return installed_.count(m.id()) > 0;
    }
    void install(const stt::ModelDescriptor& m, const stt::ProgressCallback& progress,
                 std::stop_token stop) override {
        auto call = std::make_shared<Call>();
        call->modelId = m.id();
        call->progress = progress;
        call->stop = stop;
        // The future is taken while this thread alone knows the call. Once it is published, the
        // test may set the outcome at any moment.
        auto done = call->outcome.get_future();
        {
            // The lock must be released before the wait on the future. Held any longer, it would
            // block call(), and the test could never reach the promise that ends the wait.
            std::lock_guard g(lock_);
            calls_.push_back(call);
        }
        changed_.notify_all();
        // An empty optional means success. A message is thrown from here, before the id is
        // inserted, so a failed download leaves the model not installed.
        if (auto error = done.get()) throw std::runtime_error(*error);
        std::lock_guard g(lock_);
        installed_.insert(m.id());
    }
    void uninstall(const stt::ModelDescriptor& m) override {
        std::lock_guard g(lock_);
        uninstalled_.push_back(m.id());
        installed_.erase(m.id());
        // The throw comes last: even a failing uninstall is listed in uninstalled() and has
        // dropped the model from the installed set.
        if (failUninstall_) throw std::runtime_error("cannot uninstall");
    }
    std::shared_ptr<stt::TranscriptionEngine> makeEngine(const stt::ModelDescriptor& m) const override {
        return std::make_shared<FakeEngine>(m.engineId, m.id());
    }

    // The n-th install call (0-based) for a model, waiting for it up to five seconds.
    std::shared_ptr<Call> call(const std::string& modelId, size_t n = 0) {
        std::unique_lock g(lock_);
        std::shared_ptr<Call> found;
        // k advances only for calls of the wanted model. With calls for a, b, a and n = 1, the
        // first a is number 0, b is passed over, and the second a is returned.
        auto seen = [&] {
            size_t k = 0;
            for (const auto& c : calls_)
                if (c->modelId == modelId && k++ == n) return found = c, true;
            return false;
        };
        // The predicate is tested before any waiting, so a call that arrived earlier is found at
        // once.
        if (!changed_.wait_for(g, 5s, seen))
            throw std::runtime_error("install was not called for " + modelId);
        return found;
    }
    size_t callCount() const {
        std::lock_guard g(lock_);
        return calls_.size();
    }
    void markInstalled(const std::string& id) {
        std::lock_guard g(lock_);
        installed_.insert(id);
    }
    std::vector<std::string> uninstalled() const {
        std::lock_guard g(lock_);
        return uninstalled_;
    }
    // Sets the flag without the lock, so call it before another thread can be in uninstall().
    void failUninstall() { failUninstall_ = true; }

  private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Call>> calls_;
    std::set<std::string> installed_;
    std::vector<std::string> uninstalled_;
    bool failUninstall_ = false;
};

// Records every announcement of a manager.
class ChangeRecorder {
  public:
    struct Entry {
        const stt::OfflineSpeech* sender;
        std::optional<std::string> error;
        std::map<std::string, double> downloading;  // as seen from inside the announcement
    };

    // The listener captures this and the destructor unsubscribes through the reference, so the
    // manager must outlive the recorder.
    explicit ChangeRecorder(stt::OfflineSpeech& speech) : speech_(speech) {
        id_ = speech.addChangeListener([this](const stt::OfflineSpeech::Change& c) {
            // The manager is queried before lock_ is taken, so the recorder does not hold its own
            // lock while calling into the manager.
            Entry e{c.sender, c.errorDescription(), speech_.downloading()};
            {
                std::lock_guard g(lock_);
                entries_.push_back(std::move(e));
            }
            changed_.notify_all();
        });
    }
    ~ChangeRecorder() { speech_.removeChangeListener(id_); }

    size_t count() const {
        std::lock_guard g(lock_);
        return entries_.size();
    }
    std::vector<Entry> entries() const {
        std::lock_guard g(lock_);
        return entries_;
    }
    Entry last() const {
        std::lock_guard g(lock_);
        // back() is undefined on an empty list, so wait for a first announcement before calling
        // this.
        return entries_.back();
    }
    // Waits until at least n announcements arrived.
    bool waitFor(size_t n) {
        std::unique_lock g(lock_);
        // n counts from the recorder's creation, not from the last wait: with two entries present,
        // waitFor(3) waits for one more. A timeout returns false instead of throwing.
        return changed_.wait_for(g, 5s, [&] { return entries_.size() >= n; });
    }

  private:
    stt::OfflineSpeech& speech_;
    stt::OfflineSpeech::ListenerId id_{};
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Entry> entries_;
};

}  // namespace quorilo::test
