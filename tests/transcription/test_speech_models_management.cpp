/*
 * Exercises the management of downloadable speech models: memory limits, the question before a
 * metered download, failed and simultaneous downloads, and the re-queueing of notes that waited
 * for a model. The Models fixture joins a fake installer and a fake network to SpeechModels
 * through callbacks, and a test decides when and how each download ends. Downloads finish away
 * from the main thread, and SpeechModels learns of it only once the event loop runs. Tests
 * therefore end a download first, then wait for the state they expect.
 */
#include <gtest/gtest.h>

#include <thread>

#include "../stt/speech_model_fakes.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"
#include "transcription/speech_models.h"

using namespace quorilo;
using namespace quorilo::test;
using stt::ModelDescriptor;
using Tier = ModelDescriptor::Tier;
using MC = stt::DeviceProfile::MemoryClass;

namespace {
// Leaving languages out marks the model as multilingual, which the recommendation test relies on.
ModelDescriptor row(std::string variant, int64_t size, MC minMemory, std::string name,
                    std::optional<std::vector<std::string>> languages = std::nullopt) {
    return ModelDescriptor{"whispercml", std::move(variant), std::move(name), size, std::move(languages),
                           Tier::balanced, Tier::balanced, minMemory, ""};
}

// The memory classes rise down the list, so each larger machine in the first test admits one more
// row: 2 GB stops at small.en, 4 GB adds medium, 6 GB adds large and 16 GB adds huge.
const std::vector<ModelDescriptor> kRows{
    row("tiny", 39, MC::low, "Whisper Tiny"),
    row("small.en", 217, MC::low, "Whisper Small English (217 MB)", std::vector<std::string>{"en"}),
    row("medium", 500, MC::medium, "Whisper Medium (500 MB)"),
    row("large", 626, MC::high, "Whisper Large v3 (626 MB)"),
    row("huge", 1500, MC::veryHigh, "Whisper Huge (1500 MB)"),
};

struct FakeNetwork : transcription::NetworkCost {
    bool expensive = false;
    bool isExpensive() const override { return expensive; }
};

struct Models {
    ScratchDir dir;
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::shared_ptr<FakeNetwork> network = std::make_shared<FakeNetwork>();
    bool wifiOnly = true;
    std::vector<library::Note> notes;
    // Ids whose audio is reported as gone even though the note still names a file.
    std::set<int64_t> missingAudio;
    std::vector<int64_t> enqueued;
    std::unique_ptr<stt::OfflineSpeech> speech;
    std::unique_ptr<transcription::SpeechModels> models;

    explicit Models(double memoryGB, std::vector<std::string> installed = {}) {
        coreApp();
        for (const auto& v : installed) installer->markInstalled("whispercml/" + v);
        stt::DeviceProfile device;
        device.physicalMemoryGB = memoryGB;
        speech = std::make_unique<stt::OfflineSpeech>(
            std::vector<stt::OfflineSpeech::Backend>{{"whispercml", kRows, installer}}, "quorilo.stt.model",
            std::make_shared<stt::InMemoryKeyValueStore>(),
            stt::OfflineSpeech::Environment{device, std::make_shared<FakePlatform>(), stt::ModelStore(dir / "Models"),
                                            fakeMakers()});
        transcription::SpeechModels::Context c;
        // The callbacks capture this and read the members at call time, so a test can change
        // wifiOnly, notes or missingAudio after construction. The fixture must not move while
        // models exists.
        c.wifiOnly = [this] { return wifiOnly; };
        c.network = network;
        c.liveNotes = [this] { return notes; };
        c.hasAudioFile = [this](const library::Note& n) { return !missingAudio.count(n.id); };
        c.enqueue = [this](int64_t id) { enqueued.push_back(id); };
        models = std::make_unique<transcription::SpeechModels>(*speech, [] { return std::vector<std::string>{}; },
                                                               std::move(c));
    }
    // models goes first because it was built on *speech; the explicit resets keep that order even
    // if the members are rearranged.
    ~Models() {
        models.reset();
        speech.reset();
    }
    // The lookup is dereferenced unchecked, so variant has to be one of kRows.
    ModelDescriptor model(const std::string& variant) { return *speech->catalog().model("whispercml/" + variant); }
    // Ends a download without letting the main thread see its announcement yet.
    void end(const std::string& variant, std::optional<std::string> error = std::nullopt, size_t attempt = 0) {
        // An empty error means success. attempt counts the downloads of the same model from 0, so
        // a retry is 1.
        installer->call("whispercml/" + variant, attempt)->outcome.set_value(error);
        // Sleeping instead of running the event loop is what keeps the announcement pending. The
        // wait is bounded at 500 rounds of 5 ms, about 2.5 seconds, and then returns without
        // reporting anything.
        for (int i = 0; i < 500 && speech->downloading().count("whispercml/" + variant); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::string> ids(const std::vector<ModelDescriptor>& list) {
        std::vector<std::string> out;
        for (const auto& m : list) out.push_back(m.variant);
        return out;
    }
};
}  // namespace

TEST(SpeechModelsManagement, MemoryFitPerMachineClass) {
    struct Case {
        double gb;
        std::vector<std::string> fitting;  // among the installed: what survives the launch pruning
        std::string recommended;
    };
    const std::vector<Case> cases{
        {2, {"tiny", "small.en"}, "tiny"},
        {4, {"tiny", "small.en", "medium"}, ""},
        {6, {"tiny", "small.en", "medium", "large"}, ""},
        {16, {"tiny", "small.en", "medium", "large", "huge"}, ""},
    };
    for (const auto& c : cases) {
        Models m(c.gb, {"tiny", "small.en", "medium", "large", "huge"});
        SCOPED_TRACE(c.gb);
        // Models too large for the machine stay listed; all five rows appear even at 2 GB.
        EXPECT_EQ(m.ids(m.models->downloadable()).size(), 5u);
        EXPECT_TRUE(m.models->builtIn().size() >= 1u);
        for (const auto& d : m.models->builtIn()) EXPECT_TRUE(d.isBuiltIn());
        auto rec = m.models->recommended();
        ASSERT_TRUE(rec);
        EXPECT_TRUE(m.models->fits(*rec)) << rec->id();
        EXPECT_FALSE(rec->languages) << "only multilingual models are recommended";
        // Only the 2 GB case pins the choice: tiny and small.en fit, and small.en is ruled out
        // because it is limited to English. An empty string leaves just the general checks above.
        if (!c.recommended.empty()) {
            EXPECT_EQ(rec->variant, c.recommended);
        }

        m.models->pruneUnusable();
        EXPECT_EQ(m.ids(m.models->installed()), c.fitting);
    }
    // A model that does not fit is neither installed nor pruned while it downloads.
    Models small(4);
    small.models->install(small.model("large"));
    EXPECT_TRUE(small.models->installing().empty());
    EXPECT_EQ(small.installer->callCount(), 0u);

    Models downloading(4, {"huge"});
    // Goes straight to speech, since install() on models refuses a model that does not fit, as
    // shown just above. This gives a download in progress that pruning would otherwise remove.
    downloading.speech->install(downloading.model("huge"));
    downloading.installer->call("whispercml/huge");
    downloading.models->pruneUnusable();
    EXPECT_TRUE(downloading.installer->uninstalled().empty());
    downloading.end("huge");
}

TEST(SpeechModelsManagement, MeteredNetworkAsksFirst) {
    Models m(8);
    int asks = 0;
    QObject::connect(m.models.get(), &transcription::SpeechModels::cellularAskChanged, [&] { ++asks; });
    m.network->expensive = true;

    m.models->install(m.model("tiny"));
    ASSERT_TRUE(m.models->cellularAsk());
    EXPECT_EQ(m.models->cellularAsk()->variant, "tiny");
    EXPECT_EQ(m.installer->callCount(), 0u);
    m.models->install(m.model("tiny"));  // the same question again notifies nobody
    EXPECT_EQ(asks, 1);
    m.models->dismissCellular();
    EXPECT_FALSE(m.models->cellularAsk());
    EXPECT_EQ(m.installer->callCount(), 0u);

    // A dismissed question is forgotten, so the same request has to raise it again before it can
    // be confirmed.
    m.models->install(m.model("tiny"));
    m.models->confirmCellular();
    EXPECT_FALSE(m.models->cellularAsk());
    EXPECT_EQ(m.installer->call("whispercml/tiny")->modelId, "whispercml/tiny");
    EXPECT_EQ(m.models->installing(), std::set<std::string>{"whispercml/tiny"});
    m.end("tiny");

    // Wi-Fi only off, or a network that costs nothing: at once.
    m.wifiOnly = false;
    // The network is still expensive here, so only the wifiOnly switch lets this download start.
    m.models->install(m.model("medium"));
    EXPECT_FALSE(m.models->cellularAsk());
    m.installer->call("whispercml/medium");
    m.wifiOnly = true;
    // Now the other way round: wifiOnly is back on and the cheap network alone is enough. The 8 GB
    // machine has room for large.
    m.network->expensive = false;
    m.models->install(m.model("large"));
    m.installer->call("whispercml/large");
    m.end("medium");
    m.end("large");
    ASSERT_TRUE(waitUntil([&] { return m.models->installing().empty(); }));
}

TEST(SpeechModelsManagement, FailedDownloadIsRemovedAndReported) {
    Models m(8);
    m.models->install(m.model("tiny"));
    // Lets the announcement of the start be counted first, so that before covers it and the later
    // difference comes from the failure alone.
    ASSERT_TRUE(waitUntil([&] { return m.models->tick() >= 1; }));
    const auto before = m.models->tick();
    m.end("tiny", std::optional<std::string>("network down"));
    ASSERT_TRUE(waitUntil([&] { return m.models->lastError().has_value(); }));
    EXPECT_EQ(*m.models->lastError(), "network down");
    EXPECT_TRUE(m.models->installing().empty());
    EXPECT_EQ(m.installer->uninstalled(), std::vector<std::string>{"whispercml/tiny"});
    // Gives the announcement of the removal time to arrive after the one that set the error. It
    // also settles the counter before errorTick is read, which the exact comparison below needs.
    spin(std::chrono::milliseconds(50));
    EXPECT_GE(m.models->tick(), before + 2) << "the failure and the removal both count";

    // Announcements without an error leave the error in place; a retry downloads again.
    const auto errorTick = m.models->tick();
    // Setting and clearing the preference makes one announcement each, hence errorTick + 2.
    m.speech->setPreferredId("whispercml/tiny");
    m.speech->setPreferredId("");
    ASSERT_TRUE(waitUntil([&] { return m.models->tick() == errorTick + 2; }));
    EXPECT_EQ(m.models->lastError(), "network down");
    m.models->clearError();
    EXPECT_FALSE(m.models->lastError());
    m.models->install(m.model("tiny"));
    m.end("tiny", std::nullopt, 1);
    ASSERT_TRUE(waitUntil([&] { return m.models->installing().empty(); }));
    EXPECT_EQ(m.ids(m.models->installed()), std::vector<std::string>{"tiny"});
}

TEST(SpeechModelsManagement, TwoDownloadsEndingTogetherKeepTheGoodOne) {
    // Both orders are tried because SpeechModels handles the announcements after both downloads
    // are over and must still tell which one failed.
    for (bool failedFirst : {true, false}) {
        SCOPED_TRACE(failedFirst);
        Models m(8);
        m.models->install(m.model("tiny"));
        m.models->install(m.model("medium"));
        m.installer->call("whispercml/tiny");
        m.installer->call("whispercml/medium");
        // Both end before the main thread sees either announcement.
        if (failedFirst) m.end("medium", std::optional<std::string>("disk full"));
        m.end("tiny");
        if (!failedFirst) m.end("medium", std::optional<std::string>("disk full"));
        ASSERT_TRUE(waitUntil([&] { return m.models->installing().empty() && m.models->lastError(); }));
        // Leaves time for a mistaken second removal to show up before the exact list is compared.
        spin(std::chrono::milliseconds(50));
        EXPECT_EQ(m.installer->uninstalled(), std::vector<std::string>{"whispercml/medium"});
        EXPECT_EQ(m.ids(m.models->installed()), std::vector<std::string>{"tiny"});
    }
}

TEST(SpeechModelsManagement, RequeuesNotesThatWaitedForAModel) {
    auto note = [](int64_t id, library::TranscriptStatus s, std::optional<std::string> error, bool audio = true) {
        library::Note n;
        n.id = id;
        n.status = s;
        n.error = std::move(error);
        if (audio) n.audioFile = std::to_string(id) + ".m4a";
        return n;
    };
    using S = library::TranscriptStatus;
    // Only 1 and 5 qualify in the main case. The others each miss one condition: 2 has failed
    // status, 3 has another error, 4 names no audio file, and 6 names one that missingAudio
    // reports as gone.
    const std::vector<library::Note> notes{
        note(1, S::none, "no_model"),           note(2, S::failed, "no_model"), note(3, S::none, "other"),
        note(4, S::none, "no_model", false),    note(5, S::none, "no_model"),   note(6, S::none, "no_model"),
    };
    Models builtInOnly(8);
    builtInOnly.notes = notes;
    builtInOnly.models->requeueWaiting();
    EXPECT_TRUE(builtInOnly.enqueued.empty()) << "built-in engines do not count";

    Models m(8, {"tiny"});
    m.notes = notes;
    m.missingAudio = {6};
    m.models->requeueWaiting();
    EXPECT_EQ(m.enqueued, (std::vector<int64_t>{1, 5}));

    // A model that finishes installing re-queues them through the announcement.
    Models later(8);
    later.notes = notes;
    // requeueWaiting() is not called here; the end of the download has to trigger it. Only the
    // first id is checked, and it follows the order of the notes.
    later.models->install(later.model("tiny"));
    later.end("tiny");
    ASSERT_TRUE(waitUntil([&] { return !later.enqueued.empty(); }));
    EXPECT_EQ(later.enqueued.front(), 1);
}

// The size in brackets at the end goes together with the space before it, a name without one stays
// as it is, and no model gives an empty title.
TEST(SpeechModelsManagement, AlertTitleDropsTheSize) {
    EXPECT_EQ(transcription::SpeechModels::alertTitle(row("t", 1, MC::low, "Whisper Large v3 Turbo (632 MB)")),
              "Whisper Large v3 Turbo");
    EXPECT_EQ(transcription::SpeechModels::alertTitle(row("t", 1, MC::low, "Whisper Tiny")), "Whisper Tiny");
    EXPECT_EQ(transcription::SpeechModels::alertTitle(std::nullopt), "");
}
