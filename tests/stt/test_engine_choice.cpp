/*
 * Checks which speech engine OfflineSpeech picks for a given machine, platform and set of
 * downloads. A Machine states the facts of a case, a Chooser turns them into a real OfflineSpeech
 * over fakes, and describe() flattens the answer into one string to compare. For a language the
 * order is the preferred model, the system analyser, the best installed download that fits, the
 * system recogniser, then none. Without a language only downloads compete. The preference lives
 * inside the chooser, so the table tests build a new one for each case.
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
// The initialiser is positional: the two empty strings are the display name and the notes. Quality
// and speed share a type, so swapping them would still compile and quietly change the scores. A
// row without a language list counts as multilingual.
ModelDescriptor whisper(std::string variant, int64_t size, Tier quality, Tier speed, MC minMemory,
                        std::optional<std::vector<std::string>> languages = std::nullopt) {
    return ModelDescriptor{"whispercml", std::move(variant), "", size, std::move(languages), quality,
                           speed,        minMemory,          ""};
}

// Balanced scores, as 1.5 times quality plus speed with tiers counted from 0: tiny 4.0, small 5.0,
// small.en 7.5, medium 6.5, large 7.0. At 4 GB the medium row just fits its class, while large
// asks for veryHigh and does not. The expected strings below hang on these numbers, so changing a
// tier can change a winner.
const std::vector<ModelDescriptor> kRows{
    whisper("tiny", 39, Tier::tiny, Tier::best, MC::low),
    whisper("small", 216, Tier::balanced, Tier::balanced, MC::low),
    whisper("small.en", 217, Tier::accurate, Tier::accurate, MC::low, std::vector<std::string>{"en"}),
    whisper("medium", 500, Tier::accurate, Tier::balanced, MC::medium),
    whisper("large", 1500, Tier::best, Tier::fast, MC::veryHigh),
};

// One machine and system for the chain: 4 GB (medium), a platform as given.
struct Machine {
    // The cases fill these fields with designated initialisers, which C++ accepts only in
    // declaration order, so moving a field breaks the tables below.
    bool analyzer = false;  // the analyser exists and is available
    std::vector<std::string> analyzerLocales{"en-US", "de-DE"};
    std::vector<std::string> recognizerLocales{"en-US"};
    std::vector<std::string> installed;  // variants
    std::string preferred;
    bool makers = true;
};

// dir is declared first and so destroyed last, after the speech object whose model store lies
// inside it. The installer is shared with the backend, so what is marked on the fake is what the
// choice sees as installed.
struct Chooser {
    ScratchDir dir;
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::unique_ptr<OfflineSpeech> speech;

    explicit Chooser(const Machine& m) {
        auto platform = std::make_shared<FakePlatform>();
        // One flag drives both facts, but the locale lists are filled either way. With the flag
        // off, de-DE in the analyser's list must not let "de" through.
        platform->supported = platform->available = m.analyzer;
        platform->analyzer = m.analyzerLocales;
        platform->recognizer = m.recognizerLocales;
        // Marks use the full model id, engine id and slash included, while Machine lists bare
        // variants.
        for (const auto& v : m.installed) installer->markInstalled("whispercml/" + v);
        DeviceProfile device;
        device.physicalMemoryGB = 4;
        // The fresh in-memory store keeps one case's preference from reaching the next. With
        // makers off the Apple rows can still be considered, but there is nothing to build their
        // engines with.
        speech = std::make_unique<OfflineSpeech>(
            std::vector<OfflineSpeech::Backend>{{"whispercml", kRows, installer}}, "quorilo.stt.model",
            std::make_shared<InMemoryKeyValueStore>(),
            OfflineSpeech::Environment{device, platform, ModelStore(dir / "Models"),
                                       m.makers ? fakeMakers() : BuiltinEngineMakers{}});
        // Without a preference the setter is not called, so the key stays unset instead of holding
        // an empty id.
        if (!m.preferred.empty()) speech->setPreferredId(m.preferred);
    }
};

// "model id | engine id | what the engine was made for", or "none".
std::string describe(const std::optional<OfflineSpeech::EngineChoice>& c) {
    if (!c) return "none";
    auto fake = std::dynamic_pointer_cast<FakeEngine>(c->engine);
    // The third part shows what the maker was given: the language as asked for Apple engines, so
    // "en" is not widened to "en-US", and the model id for downloads. A "?" means the engine is
    // not a FakeEngine.
    return c->model.id() + " | " + engineIdOf(c->engine) + " | " + (fake ? fake->madeFor() : "?");
}
}  // namespace

TEST(EngineChoice, FallbackChainForALanguage) {
    // Languages match by their base, so "en" is served by the recogniser's en-US. Memory limits
    // the search among downloads but not a preferred one: large is skipped at 4 GB unless it is
    // preferred. A preferred model that is not installed, not available or lacks the language is
    // passed over, and the chain goes on as if none were set.
    const struct {
        const char* what;
        Machine machine;
        const char* language;
        const char* expected;
    } cases[] = {
        {"analyser first", {.analyzer = true}, "en-US", "apple.analyzer/system | apple.analyzer | en-US"},
        {"analyser lacks the language: installed download",
         {.analyzer = true, .installed = {"small"}},
         "vi",
         "whispercml/small | whispercml | whispercml/small"},
        {"nothing serves the language", {.analyzer = true}, "vi", "none"},
        {"recogniser last", {}, "en", "apple.speech/system | apple.speech | en"},
        {"recogniser lacks the language", {}, "de", "none"},
        {"download beats the recogniser",
         {.installed = {"tiny"}},
         "en",
         "whispercml/tiny | whispercml | whispercml/tiny"},
        {"best installed by balanced score",
         {.installed = {"small", "medium"}},
         "fr",
         "whispercml/medium | whispercml | whispercml/medium"},
        {"a listed language counts",
         {.installed = {"small", "small.en"}},
         "en-GB",
         "whispercml/small.en | whispercml | whispercml/small.en"},
        {"a list without the language filters", {.installed = {"small.en"}}, "de", "none"},
        {"installed but too big is skipped",
         {.installed = {"large"}},
         "en",
         "apple.speech/system | apple.speech | en"},
        {"preferred download beats the analyser, even too big",
         {.analyzer = true, .installed = {"large"}, .preferred = "whispercml/large"},
         "vi",
         "whispercml/large | whispercml | whispercml/large"},
        {"preferred recogniser beats the analyser",
         {.analyzer = true, .preferred = "apple.speech/system"},
         "en",
         "apple.speech/system | apple.speech | en"},
        {"preferred but not installed",
         {.installed = {"tiny"}, .preferred = "whispercml/medium"},
         "en",
         "whispercml/tiny | whispercml | whispercml/tiny"},
        {"preferred analyser without an analyser",
         {.installed = {"small"}, .preferred = "apple.analyzer/system"},
         "en",
         "whispercml/small | whispercml | whispercml/small"},
        {"preferred list lacks the language",
         {.analyzer = true, .installed = {"small.en"}, .preferred = "whispercml/small.en"},
         "de",
         "apple.analyzer/system | apple.analyzer | de"},
        {"empty language: Apple steps fail, preferred download chosen",
         {.analyzer = true, .installed = {"small"}, .preferred = "whispercml/small"},
         "",
         "whispercml/small | whispercml | whispercml/small"},
        {"empty language: nothing installed", {.analyzer = true}, "", "none"},
        {"no engine can be made for the row", {.analyzer = true, .makers = false}, "en", "none"},
    };
    for (const auto& c : cases) {
        Chooser chooser(c.machine);
        EXPECT_EQ(describe(chooser.speech->engineFor(c.language)), c.expected) << c.what;
    }
}

TEST(EngineChoice, AutoEngineAmongInstalledDownloads) {
    // With no language to match, a row without a list goes before a listed one whatever the
    // scores: small at 5.0 beats small.en at 7.5. Unlike in the chain above, a preferred download
    // must also fit the machine, so large gives way to tiny.
    const struct {
        const char* what;
        Machine machine;
        const char* expected;
    } cases[] = {
        {"only built-in engines", {.analyzer = true}, "none"},
        {"multilingual beats a better listed one",
         {.installed = {"small", "small.en"}},
         "whispercml/small | whispercml | whispercml/small"},
        {"only a listed one",
         {.installed = {"small.en"}},
         "whispercml/small.en | whispercml | whispercml/small.en"},
        {"balanced score among multilingual",
         {.installed = {"tiny", "small", "medium"}},
         "whispercml/medium | whispercml | whispercml/medium"},
        {"preferred installed one",
         {.installed = {"tiny", "medium"}, .preferred = "whispercml/tiny"},
         "whispercml/tiny | whispercml | whispercml/tiny"},
        {"preferred but too big for the machine",
         {.installed = {"tiny", "large"}, .preferred = "whispercml/large"},
         "whispercml/tiny | whispercml | whispercml/tiny"},
        {"nothing fits", {.installed = {"large"}}, "none"},
        {"a built-in preference does not count",
         {.installed = {"small"}, .preferred = "apple.speech/system"},
         "whispercml/small | whispercml | whispercml/small"},
    };
    for (const auto& c : cases) {
        Chooser chooser(c.machine);
        EXPECT_EQ(describe(chooser.speech->autoEngine()), c.expected) << c.what;
    }
}

TEST(EngineChoice, LanguageOrNoneAndEngineMaking) {
    Chooser chooser({.analyzer = true, .installed = {"small"}});
    OfflineSpeech& s = *chooser.speech;
    // The descriptions are compared because the two calls return separate engine objects.
    EXPECT_EQ(describe(s.engine(std::nullopt)), describe(s.autoEngine()));
    EXPECT_EQ(describe(s.engine(std::string("en"))), "apple.analyzer/system | apple.analyzer | en");
    // The empty language is a language: the chain's step 3, not autoEngine.
    EXPECT_EQ(describe(s.engine(std::string(""))), "whispercml/small | whispercml | whispercml/small");

    // Each call makes a new engine.
    EXPECT_NE(s.engineFor("en")->engine, s.engineFor("en")->engine);

    // The row is copied out of this catalog and later handed to another chooser, so makeEngine
    // must decide from the row and its own platform.
    auto analyzerRow = *s.catalog().model("apple.analyzer/system");
    EXPECT_EQ(engineIdOf(s.makeEngine(analyzerRow, "en")), "apple.analyzer");
    // A system without the analyser makes the recogniser for the analyser's row.
    Chooser older({});
    EXPECT_EQ(engineIdOf(older.speech->makeEngine(analyzerRow, "en")), "apple.speech");
    // This row is in no catalog and not installed, yet an engine is made: those checks belong to
    // the choosing methods. The {} for languages is an empty optional, meaning no list, not a list
    // without entries.
    EXPECT_EQ(
        older.speech->makeEngine(whisper("x", 1, Tier::tiny, Tier::tiny, MC::low, {}), "en")->info().engineId,
        "whispercml");
    // Size 0 and the variant "system" make this look like a built-in row, but its engine id
    // matches neither the backend nor an Apple engine. The answer is null, not some default
    // engine.
    ModelDescriptor orphan{"elsewhere", "system", "", 0};
    EXPECT_EQ(older.speech->makeEngine(orphan, "en"), nullptr);
}
