// The engine choice on this system's own platform facts and engine makers: no
// speech analyser, and the PocketSphinx recogniser for the installed locales.
#include <gtest/gtest.h>

#include "stt/builtin_engines.h"
#include "stt/engines/apple_speech_engine.h"
#include "stt/key_value_store.h"
#include "stt/offline_speech.h"
#include "support/test_env.h"

using namespace quorilo::stt;
using namespace quorilo::test;

namespace {

struct LinuxChooser {
    ScratchDir dir;
    OfflineSpeech speech{{},
                         "quorilo.stt.model",
                         std::make_shared<InMemoryKeyValueStore>(),
                         OfflineSpeech::Environment{DeviceProfile::current(), systemSpeechPlatform(),
                                                    ModelStore(dir / "Models"), BuiltinEngineMakers::system()}};
};

}  // namespace

TEST(LinuxEngineChoice, RecogniserForEnglishNothingElse) {
    LinuxChooser c;
    const struct {
        const char* language;
        bool recogniser;
    } cases[] = {{"en", true}, {"en-US", true}, {"EN_gb", true}, {"de", false},
                 {"vi", false}, {"fr-FR", false}, {"", false}};
    for (const auto& preferred : {"", "apple.analyzer/system"}) {
        c.speech.setPreferredId(preferred);
        for (const auto& k : cases) {
            auto choice = c.speech.engineFor(k.language);
            if (!k.recogniser) {
                EXPECT_FALSE(choice.has_value()) << k.language;
                continue;
            }
            ASSERT_TRUE(choice.has_value()) << k.language;
            EXPECT_EQ(choice->model.id(), "apple.speech/system");
            auto engine = std::dynamic_pointer_cast<AppleSpeechEngine>(choice->engine);
            ASSERT_NE(engine, nullptr);
            EXPECT_EQ(engine->info().languages, (std::vector<std::string>{"en"}));
            EXPECT_FALSE(engine->isReady());  // made unprepared
        }
    }
    EXPECT_FALSE(c.speech.autoEngine().has_value());  // built-in models never serve "auto"
}

TEST(LinuxEngineChoice, TheAnalyserIsNeverOffered) {
    LinuxChooser c;
    auto analyzer = c.speech.catalog().model("apple.analyzer/system");
    ASSERT_TRUE(analyzer.has_value());
    EXPECT_FALSE(c.speech.isAvailable(*analyzer));
    // Made for its row anyway, it is the recogniser, as on a system without an analyser.
    EXPECT_NE(std::dynamic_pointer_cast<AppleSpeechEngine>(c.speech.makeEngine(*analyzer, "en")), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<AppleSpeechEngine>(AppleEngines::best("en")), nullptr);
}
