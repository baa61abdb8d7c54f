// Speech-model management over the application's own backends: the six Whisper
// rows, installed from a hub on 127.0.0.1 into a scratch model store.
#include <gtest/gtest.h>

#include <set>

#include "stt/engines/whisper_model_files.h"
#include "support/ggml_whisper_hub.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"
#include "transcription/speech_backends.h"
#include "transcription/speech_models.h"

using namespace quorilo;
using namespace quorilo::test;
using namespace std::chrono_literals;

namespace {

const std::string kLarge = "whispercml/openai_whisper-large-v3-v20240930_626MB";

// One manager and its management object on a machine with the given memory.
struct Machine {
    std::unique_ptr<stt::OfflineSpeech> speech;
    std::unique_ptr<transcription::SpeechModels> models;

    Machine(const std::filesystem::path& store, const std::shared_ptr<stt::InMemoryKeyValueStore>& settings,
            double memoryGB)
        : Machine(store, settings, withMemory(memoryGB)) {}

    Machine(const std::filesystem::path& store, const std::shared_ptr<stt::InMemoryKeyValueStore>& settings,
            const stt::DeviceProfile& device) {
        coreApp();
        auto env = stt::OfflineSpeech::Environment::system();
        env.store = stt::ModelStore(store);
        env.device = device;
        speech = std::make_unique<stt::OfflineSpeech>(transcription::applicationSpeechBackends(env.store, *settings),
                                                      transcription::speechModelPreferenceKey, settings, env);
        transcription::SpeechModels::Context c;
        c.wifiOnly = [] { return false; };
        models = std::make_unique<transcription::SpeechModels>(*speech, [] { return std::vector<std::string>{}; },
                                                               std::move(c));
    }
    ~Machine() {
        models.reset();
        speech.reset();
    }
    stt::ModelDescriptor row(const std::string& id) { return *speech->catalog().model(id); }
    std::set<std::string> installed() const {
        std::set<std::string> ids;
        for (const auto& m : models->installed()) ids.insert(m.variant);
        return ids;
    }

    static stt::DeviceProfile withMemory(double gb) {
        auto device = stt::DeviceProfile::current();
        device.physicalMemoryGB = gb;
        return device;
    }
};

// The profile read from a system tree whose /proc/meminfo gives this MemTotal.
stt::DeviceProfile profileWithMemTotal(const std::filesystem::path& root, uint64_t memTotalKiB) {
    std::filesystem::create_directories(root / "proc");
    writeFile(root / "proc/meminfo", "MemTotal:       " + std::to_string(memTotalKiB) + " kB\n");
    stt::DeviceProfile::Sources sources;
    sources.root = root;
    sources.kernelRelease = "6.1.0";
    sources.processorCount = 4;
    return stt::DeviceProfile::current(sources);
}

}  // namespace

// The large model needs a machine of the high memory class: on a 4 GB machine it
// cannot be installed, is never recommended, and a copy installed earlier goes at launch.
TEST(SpeechModelsWhisper, LargeModelOnlyOnAMachineWithTheMemory) {
    ScratchDir dir;
    GgmlWhisperHub hub;
    hub.serveSmallModelAs("openai_whisper-large-v3-v20240930_626MB");
    auto settings = std::make_shared<stt::InMemoryKeyValueStore>();
    settings->setString(stt::WhisperHub::baseURLKey, hub.hub().baseURL);

    {
        Machine big(dir / "Models", settings, 16);
        EXPECT_TRUE(big.models->fits(big.row(kLarge)));
        big.models->install(big.row(kLarge));
        ASSERT_TRUE(waitUntil([&] { return big.models->installing().empty(); }));
        EXPECT_FALSE(big.models->lastError()) << *big.models->lastError();
        ASSERT_EQ(big.models->installed().size(), 1u);
        EXPECT_EQ(big.models->installed()[0].id(), kLarge);
    }

    Machine small(dir / "Models", settings, 4);
    EXPECT_EQ(small.row(kLarge).minMemory, stt::DeviceProfile::MemoryClass::high);
    EXPECT_FALSE(small.models->fits(small.row(kLarge)));
    ASSERT_TRUE(small.models->recommended());
    EXPECT_NE(small.models->recommended()->id(), kLarge);
    const std::string file = stt::whisperModelFile("openai_whisper-large-v3-v20240930_626MB")->file;
    const int downloads = hub.downloads(file);
    small.models->install(small.row(kLarge));
    EXPECT_TRUE(small.models->installing().empty());
    EXPECT_FALSE(small.speech->downloadFraction(kLarge));

    const int64_t before = small.speech->totalDiskUsage();
    small.models->pruneUnusable();
    EXPECT_TRUE(small.models->installed().empty());
    EXPECT_LT(small.speech->totalDiskUsage(), before) << "the model's files are gone";
    EXPECT_EQ(hub.downloads(file), downloads);
}

// A launch keeps every installed model that fits the memory the machine has
// installed, though the kernel counts less: a real 8 GB laptop (MemTotal 7.4 GiB)
// keeps the 947 MB model, a real 4 GB one that gives 512 MB to its GPU (3.4 GiB)
// the 632 MB turbo.
TEST(SpeechModelsWhisper, LaunchKeepsModelsThatFitTheInstalledMemory) {
    ScratchDir dir;
    GgmlWhisperHub hub;
    const std::vector<std::string> variants{"openai_whisper-large-v3-v20240930_turbo_632MB",
                                            "openai_whisper-large-v3-v20240930_626MB",
                                            "openai_whisper-large-v3_947MB"};
    for (const auto& v : variants) hub.serveSmallModelAs(v);
    auto settings = std::make_shared<stt::InMemoryKeyValueStore>();
    settings->setString(stt::WhisperHub::baseURLKey, hub.hub().baseURL);
    {
        Machine big(dir / "Models", settings, 32);
        for (const auto& v : variants) big.models->install(big.row("whispercml/" + v));
        ASSERT_TRUE(waitUntil([&] { return big.models->installing().empty(); }));
        ASSERT_EQ(big.installed().size(), 3u);
    }
    const struct {
        const char* machine;
        uint64_t memTotalKiB;
        std::set<std::string> kept;
    } launches[] = {
        {"8 GB", 7759908, {variants.begin(), variants.end()}},
        {"4 GB", 3534568, {"openai_whisper-large-v3-v20240930_turbo_632MB"}},
    };
    for (const auto& launch : launches) {
        SCOPED_TRACE(launch.machine);
        Machine m(dir / "Models", settings, profileWithMemTotal(dir / launch.machine, launch.memTotalKiB));
        m.models->pruneUnusable();
        EXPECT_EQ(m.installed(), launch.kept);
    }
}
