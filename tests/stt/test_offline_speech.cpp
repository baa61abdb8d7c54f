/*
 * Drives the OfflineSpeech manager through a fake installer, a fake platform and an in-memory
 * preference store, so that the test itself decides when a download reports, succeeds or fails. A
 * Fixture wires these into a fresh manager; the test then changes a fake or calls the manager, and
 * reads the outcome from the manager and from a ChangeRecorder that counts announcements. Install,
 * cancel and progress reports are checked straight after the call, but a download's end is
 * announced from a worker, so the tests wait for it with waitFor. The counts are running totals
 * per recorder: an extra action shifts every later number in its test.
 */
#include <gtest/gtest.h>

#include "speech_model_fakes.h"
#include "stt/offline_speech.h"
#include "support/test_env.h"

using namespace quorilo::stt;
using namespace quorilo::test;
using Tier = ModelDescriptor::Tier;
using MC = DeviceProfile::MemoryClass;

namespace {
// The fixed engine name and the variant form the catalogue id: whisper("base", 74) is listed as
// whispercml/base, the key the tests use to find installer calls.
ModelDescriptor whisper(std::string variant, int64_t size, Tier quality = Tier::balanced,
                        Tier speed = Tier::balanced, MC minMemory = MC::low,
                        std::optional<std::vector<std::string>> languages = std::nullopt) {
    return ModelDescriptor{"whispercml", std::move(variant), "Whisper", size, std::move(languages), quality,
                           speed,        minMemory,          ""};
}

// A manager over one fake backend on a 4 GB machine with a scratch store.
struct Fixture {
    // Declared first and so destroyed last: the folder outlives the manager, which is the last
    // member and goes first.
    ScratchDir dir;
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::shared_ptr<InMemoryKeyValueStore> defaults = std::make_shared<InMemoryKeyValueStore>();
    std::shared_ptr<FakePlatform> platform = std::make_shared<FakePlatform>();
    // Copied into the default backend, so a test can pass f.rows[i] to the manager as the same
    // model. Only the last row asks for more memory than the default machine has.
    std::vector<ModelDescriptor> rows{whisper("base", 74), whisper("small", 216, Tier::accurate),
                                      whisper("large", 1500, Tier::best, Tier::fast, MC::veryHigh)};
    std::unique_ptr<OfflineSpeech> speech;

    // An empty list means the default backend. A test that wants no downloadable models must pass
    // a backend without rows instead.
    explicit Fixture(std::vector<OfflineSpeech::Backend> backends = {}, double memoryGB = 4) {
        if (backends.empty()) backends.push_back({"whispercml", rows, installer});
        DeviceProfile device;
        device.physicalMemoryGB = memoryGB;
        speech = std::make_unique<OfflineSpeech>(
            std::move(backends), "quorilo.stt.model", defaults,
            OfflineSpeech::Environment{device, platform, ModelStore(dir / "Models"), fakeMakers()});
    }
};

// Keeps the order of the models, so comparing the result also checks how the catalogue is sorted.
std::vector<std::string> ids(const std::vector<ModelDescriptor>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.id());
    return out;
}
}  // namespace

// Built-in rows come before those of the backend, which keep their own order. Being installed and
// being available are separate: the analyzer row counts as installed from the start, while the
// platform still reports it unavailable.
TEST(OfflineSpeech, InventoryOfBackendsAndBuiltIns) {
    Fixture f;
    OfflineSpeech& s = *f.speech;
    EXPECT_EQ(ids(s.models()),
              (std::vector<std::string>{"apple.analyzer/system", "apple.speech/system", "whispercml/base",
                                        "whispercml/small", "whispercml/large"}));
    auto analyzer = *s.catalog().model("apple.analyzer/system");
    auto speechRow = *s.catalog().model("apple.speech/system");
    EXPECT_TRUE(s.isInstalled(analyzer));
    EXPECT_FALSE(s.isInstalled(f.rows[0]));
    // Changes only the installer. The manager must ask it again on the next call rather than keep
    // an earlier answer.
    f.installer->markInstalled("whispercml/base");
    EXPECT_TRUE(s.isInstalled(f.rows[0]));
    EXPECT_FALSE(s.isAvailable(analyzer));
    // Support alone is not enough; the platform must also be available, hence the check between
    // the two switches.
    f.platform->supported = true;
    EXPECT_FALSE(s.isAvailable(analyzer));
    f.platform->available = true;
    EXPECT_TRUE(s.isAvailable(analyzer));
    EXPECT_TRUE(s.isAvailable(speechRow));
    EXPECT_TRUE(s.fitsDevice(f.rows[1]));
    EXPECT_FALSE(s.fitsDevice(f.rows[2]));

    // Balanced picks among downloads, with the installed bonus: base (5.0 + 0.75)
    // against small (6.5); the large row does not fit a 4 GB machine.
    EXPECT_EQ(s.recommended("en")->id(), "whispercml/small");
    EXPECT_EQ(s.recommendedForAuto()->id(), "whispercml/small");
}

TEST(OfflineSpeech, BackendsWithoutOrSharingAnEngine) {
    Fixture none({OfflineSpeech::Backend{"other", {}, nullptr}});
    ChangeRecorder rec(*none.speech);
    EXPECT_EQ(ids(none.speech->models()),
              (std::vector<std::string>{"apple.analyzer/system", "apple.speech/system"}));
    // No backend handles this engine, so the call returns without starting or announcing anything.
    none.speech->install(whisper("base", 74));
    EXPECT_EQ(rec.count(), 0u);
    EXPECT_EQ(none.speech->recommended("en"), std::nullopt);
    EXPECT_EQ(none.speech->recommendedForAuto(), std::nullopt);

    // Two backends of one engine: every row is listed, the first installer answers.
    auto first = std::make_shared<FakeInstaller>();
    auto second = std::make_shared<FakeInstaller>();
    // The two installers disagree only about model a, which makes that the telling check: its row
    // is known to be installed by the second, yet the answer must be no.
    second->markInstalled("whispercml/a");
    second->markInstalled("whispercml/b");
    first->markInstalled("whispercml/b");
    Fixture shared({{"whispercml", {whisper("a", 10)}, first}, {"whispercml", {whisper("b", 20)}, second}});
    // Two built-in rows plus one from each backend.
    EXPECT_EQ(shared.speech->models().size(), 4u);
    EXPECT_FALSE(shared.speech->isInstalled(whisper("a", 10)));
    EXPECT_TRUE(shared.speech->isInstalled(whisper("b", 20)));
}

TEST(OfflineSpeech, PreferenceAndRemoval) {
    Fixture f;
    OfflineSpeech& s = *f.speech;
    ChangeRecorder rec(s);
    EXPECT_EQ(s.preferredId(), "");
    s.setPreferredId("not/in-catalog");  // stored unchecked
    EXPECT_EQ(s.preferredId(), "not/in-catalog");
    EXPECT_EQ(f.defaults->string("quorilo.stt.model"), "not/in-catalog");
    EXPECT_EQ(rec.count(), 1u);
    EXPECT_EQ(rec.last().sender, &s);
    EXPECT_EQ(rec.last().error, std::nullopt);

    // Removing the preferred model clears it: two announcements.
    f.installer->markInstalled("whispercml/small");
    s.setPreferredId("whispercml/small");
    s.remove(f.rows[1]);
    EXPECT_EQ(s.preferredId(), "");
    // One for the unknown id, one for choosing small, and two for its removal: the cleared
    // preference and the removal itself.
    EXPECT_EQ(rec.count(), 4u);
    EXPECT_FALSE(s.isInstalled(f.rows[1]));

    // Another model: one announcement, and an uninstall error is dropped.
    f.installer->failUninstall();
    EXPECT_NO_THROW(s.remove(f.rows[0]));
    EXPECT_EQ(rec.count(), 5u);
    // The failed attempt is listed too, which shows that the installer was really asked before its
    // error was dropped.
    EXPECT_EQ(f.installer->uninstalled(), (std::vector<std::string>{"whispercml/small", "whispercml/base"}));

    // A built-in row has no installer: only the preference and the announcement.
    auto builtIn = *s.catalog().model("apple.speech/system");
    s.setPreferredId(builtIn.id());
    s.remove(builtIn);
    EXPECT_EQ(s.preferredId(), "");
    // Five so far, then one for the choice and two for removing the preferred row.
    EXPECT_EQ(rec.count(), 8u);
}

// Size is measured per engine folder, not per model, so two installed models of one engine report
// the same figure.
TEST(OfflineSpeech, DiskUseOfTheEngineFolder) {
    Fixture f;
    OfflineSpeech& s = *f.speech;
    auto builtIn = *s.catalog().model("apple.speech/system");
    EXPECT_EQ(s.sizeOnDisk(builtIn), std::nullopt);
    EXPECT_EQ(s.sizeOnDisk(f.rows[0]), std::nullopt);  // not installed
    f.installer->markInstalled("whispercml/base");
    f.installer->markInstalled("whispercml/small");
    ModelStore store(f.dir / "Models");
    writeFile(store.directory("whispercml") / "weights.bin", std::string(50000, 'w'));
    // A folder of no listed engine. It counts towards the total only, which is why the total must
    // exceed the engine's size.
    writeFile(store.directory("voiceprint") / "x", "x");
    ASSERT_TRUE(s.sizeOnDisk(f.rows[0]));
    EXPECT_EQ(*s.sizeOnDisk(f.rows[0]), store.sizeOnDisk(store.root() / "whispercml"));
    EXPECT_EQ(s.sizeOnDisk(f.rows[0]), s.sizeOnDisk(f.rows[1]));
    EXPECT_GE(*s.sizeOnDisk(f.rows[0]), 50000);
    EXPECT_EQ(s.totalDiskUsage(), store.totalSize());
    EXPECT_GT(s.totalDiskUsage(), *s.sizeOnDisk(f.rows[0]));

    // An engine folder that cannot be made gives none.
    Fixture blocked;
    // The plain file takes the path of the store folder, so no engine folder can be created
    // beneath it.
    writeFile(blocked.dir / "Models", "a file where the store should be");
    blocked.installer->markInstalled("whispercml/base");
    EXPECT_EQ(blocked.speech->sizeOnDisk(blocked.rows[0]), std::nullopt);
}

TEST(OfflineSpeechDownloads, SuccessWithProgress) {
    Fixture f;
    OfflineSpeech& s = *f.speech;
    ChangeRecorder rec(s);
    s.install(f.rows[0]);
    s.install(f.rows[0]);  // one download per model: the second does nothing
    ASSERT_EQ(rec.count(), 1u);
    EXPECT_EQ(rec.last().downloading, (std::map<std::string, double>{{"whispercml/base", 0.0}}));

    auto call = f.installer->call("whispercml/base");
    call->progress(STTProgress{STTProgress::Phase::downloading, 0.4});
    call->progress(
        STTProgress{STTProgress::Phase::downloading, std::nullopt, "text"});  // no fraction: ignored
    call->progress(STTProgress{STTProgress::Phase::downloading, 1.3});        // stored as reported
    // The install and two accepted reports, 0.4 and 1.3; the report without a fraction is not
    // announced.
    EXPECT_EQ(rec.count(), 3u);
    EXPECT_EQ(s.downloadFraction("whispercml/base"), 1.3);

    // An empty outcome means success, a string is the error text. The worker then drops the entry
    // and announces once.
    call->outcome.set_value(std::nullopt);
    ASSERT_TRUE(rec.waitFor(4));
    EXPECT_EQ(rec.last().error, std::nullopt);
    EXPECT_TRUE(rec.last().downloading.empty());
    EXPECT_TRUE(s.isInstalled(f.rows[0]));
    EXPECT_EQ(f.installer->callCount(), 1u);

    // A late report after the end changes nothing and announces nothing.
    call->progress(STTProgress{STTProgress::Phase::downloading, 0.9});
    EXPECT_EQ(rec.count(), 4u);
    EXPECT_TRUE(s.downloading().empty());
}

TEST(OfflineSpeechDownloads, FailureCarriesTheInstallersError) {
    Fixture f;
    OfflineSpeech& s = *f.speech;
    ChangeRecorder rec(s);
    s.install(f.rows[0]);
    s.install(f.rows[1]);  // downloads of different models run side by side
    EXPECT_EQ(s.downloading().size(), 2u);
    auto base = f.installer->call("whispercml/base");
    auto small = f.installer->call("whispercml/small");
    base->outcome.set_value("WhisperCML load failed: disk full");
    ASSERT_TRUE(rec.waitFor(3));
    EXPECT_EQ(rec.last().error, "WhisperCML load failed: disk full");
    // Only the failed download leaves the map; the other keeps its starting fraction.
    EXPECT_EQ(s.downloading(), (std::map<std::string, double>{{"whispercml/small", 0.0}}));
    EXPECT_FALSE(s.isInstalled(f.rows[0]));
    small->outcome.set_value(std::nullopt);
    ASSERT_TRUE(rec.waitFor(4));
    // An error belongs to the one announcement that carries it and does not linger into the next.
    EXPECT_EQ(rec.last().error, std::nullopt);

    // The failed model can be downloaded again.
    s.install(f.rows[0]);
    // The index counts the calls for one model from zero, so 1 is the retry.
    f.installer->call("whispercml/base", 1)->outcome.set_value(std::nullopt);
    ASSERT_TRUE(rec.waitFor(6));
    EXPECT_TRUE(s.isInstalled(f.rows[0]));
}

TEST(OfflineSpeechDownloads, CancelStopsFollowingAndReportsNoError) {
    Fixture f;
    OfflineSpeech& s = *f.speech;
    ChangeRecorder rec(s);
    s.cancel(f.rows[0]);  // nothing running: one announcement, nothing else
    EXPECT_EQ(rec.count(), 1u);
    EXPECT_TRUE(s.downloading().empty());

    s.install(f.rows[0]);
    auto call = f.installer->call("whispercml/base");
    s.cancel(f.rows[0]);
    EXPECT_TRUE(call->stop.stop_requested());
    // The entry goes at once, while the installer has yet to return. Its end therefore brings a
    // further announcement, the fourth.
    EXPECT_TRUE(s.downloading().empty());
    EXPECT_EQ(rec.count(), 3u);
    call->progress(STTProgress{STTProgress::Phase::downloading, 0.5});  // late: ignored
    EXPECT_EQ(rec.count(), 3u);
    // The installer gives up with an error; the end is announced without it.
    call->outcome.set_value("interrupted");
    ASSERT_TRUE(rec.waitFor(4));
    EXPECT_EQ(rec.last().error, std::nullopt);
    EXPECT_TRUE(s.downloading().empty());
}

// The old download's end must not take the entries of a newer download of the same model.
TEST(OfflineSpeechDownloads, RestartAfterCancelIsNotDisturbedByTheOldTask) {
    Fixture f;
    OfflineSpeech& s = *f.speech;
    ChangeRecorder rec(s);
    s.install(f.rows[0]);
    auto old = f.installer->call("whispercml/base");
    s.cancel(f.rows[0]);
    s.install(f.rows[0]);
    auto fresh = f.installer->call("whispercml/base", 1);
    ASSERT_EQ(rec.count(), 3u);

    // The old worker ends while the new download runs under the same id. Clearing by id alone
    // would erase the new entry and let a third download start.
    old->outcome.set_value("cancelled late");
    ASSERT_TRUE(rec.waitFor(4));
    EXPECT_EQ(rec.last().error, std::nullopt);
    EXPECT_EQ(s.downloadFraction("whispercml/base"), 0.0);  // the new download keeps its entry
    s.install(f.rows[0]);                                   // and still counts as running
    EXPECT_EQ(f.installer->callCount(), 2u);
    EXPECT_EQ(rec.count(), 4u);

    old->progress(STTProgress{STTProgress::Phase::downloading, 0.9});  // the old task's report
    EXPECT_EQ(s.downloadFraction("whispercml/base"), 0.0);
    fresh->progress(STTProgress{STTProgress::Phase::downloading, 0.6});
    EXPECT_EQ(s.downloadFraction("whispercml/base"), 0.6);
    // Only the new download's report was added; the old one was neither stored nor announced.
    EXPECT_EQ(rec.count(), 5u);

    fresh->outcome.set_value(std::nullopt);
    ASSERT_TRUE(rec.waitFor(6));
    EXPECT_TRUE(s.downloading().empty());
    EXPECT_TRUE(s.isInstalled(f.rows[0]));
}

TEST(OfflineSpeechDownloads, ListenersActingOnTheManager) {
    Fixture f;
    OfflineSpeech& s = *f.speech;
    int calls = 0;
    // Declared ahead of the listener, which captures it by reference and reads it only after
    // registration has filled it in.
    OfflineSpeech::ListenerId self = 0;
    // A listener may act on the manager and unregister itself from inside the call.
    self = s.addChangeListener([&](const OfflineSpeech::Change&) {
        ++calls;
        // Must precede the setting below: that announces again from inside this call, and a
        // listener still registered would re-enter itself without end.
        s.removeChangeListener(self);
        s.setPreferredId("whispercml/base");
    });
    s.addChangeListener([](const OfflineSpeech::Change&) { throw std::runtime_error("listener failure"); });
    ChangeRecorder rec(s);
    s.setPreferredId("x");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rec.count(), 2u);  // both settings were announced, despite the failing listener
    EXPECT_EQ(s.preferredId(), "whispercml/base");
}

TEST(OfflineSpeechDownloads, DroppingTheManagerStopsDownloadsSilently) {
    Fixture f;
    // Atomic because an announcement may come from the download's worker thread.
    std::atomic<int> announcements{0};
    f.speech->addChangeListener([&](const OfflineSpeech::Change&) { ++announcements; });
    f.speech->install(f.rows[1]);
    auto call = f.installer->call("whispercml/small");
    // Needs its own thread: reset() blocks until the worker ends, and the worker waits for an
    // outcome that is given only after reset() has requested the stop.
    std::thread finisher([call] {
        while (!call->stop.stop_requested()) std::this_thread::sleep_for(1ms);
        call->outcome.set_value(std::nullopt);
    });
    EXPECT_EQ(announcements, 1);
    f.speech.reset();  // waits for the worker
    finisher.join();
    // Still just the install: even a successful end is not announced once the manager is going
    // away.
    EXPECT_EQ(announcements, 1);
}
