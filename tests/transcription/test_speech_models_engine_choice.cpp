/*
 * Checks which speech engine is chosen and which language it is made for, with and without a
 * language from the caller, then checks the table of language codes and their display names. Each
 * case builds a fresh ChoiceSetup from a fake platform, a fake installer and an in-memory settings
 * store, so no saved preference takes part. The choice is flattened to one string, so a table of
 * inputs can be compared with plain text.
 */
#include <gtest/gtest.h>

#include "../stt/speech_model_fakes.h"
#include "stt/offline_speech.h"
#include "support/test_env.h"
#include "transcription/languages.h"
#include "transcription/speech_models.h"

using namespace quorilo;
using namespace quorilo::test;
using stt::ModelDescriptor;
using Tier = ModelDescriptor::Tier;
using MC = stt::DeviceProfile::MemoryClass;

namespace {
const std::vector<ModelDescriptor> kRows{
    ModelDescriptor{"whispercml", "small", "", 216, std::nullopt, Tier::balanced, Tier::balanced, MC::low, ""},
};

// Member order matters: models is built on speech and reads systemLanguages through a captured
// this, so it is declared last and destroyed first. For the same reason a setup has to stay where
// it was constructed.
struct ChoiceSetup {
    ScratchDir dir;
    std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
    std::unique_ptr<stt::OfflineSpeech> speech;
    std::vector<std::string> systemLanguages;
    std::unique_ptr<transcription::SpeechModels> models;

    ChoiceSetup(std::vector<std::string> languages, bool analyzer, std::vector<std::string> installed, std::string preferred)
        : systemLanguages(std::move(languages)) {
        auto platform = std::make_shared<FakePlatform>();
        // One flag sets both values, so the analyzer is either supported and available or neither;
        // the recognizer's languages are filled in regardless.
        platform->supported = platform->available = analyzer;
        platform->analyzer = {"de-DE", "en-US"};
        platform->recognizer = {"en-US", "de-DE"};
        for (const auto& id : installed) installer->markInstalled(id);
        stt::DeviceProfile device;
        device.physicalMemoryGB = 8;
        speech = std::make_unique<stt::OfflineSpeech>(
            std::vector<stt::OfflineSpeech::Backend>{{"whispercml", kRows, installer}}, "quorilo.stt.model",
            std::make_shared<stt::InMemoryKeyValueStore>(),
            stt::OfflineSpeech::Environment{device, platform, stt::ModelStore(dir / "Models"), fakeMakers()});
        if (!preferred.empty()) speech->setPreferredId(preferred);
        models = std::make_unique<transcription::SpeechModels>(*speech, [this] { return systemLanguages; });
    }
};

std::string describe(const std::optional<stt::OfflineSpeech::EngineChoice>& c) {
    if (!c) return "none";
    // The cast gives null for an engine that is not a FakeEngine, which then shows as "?" in the
    // failed comparison instead of crashing.
    auto fake = std::dynamic_pointer_cast<FakeEngine>(c->engine);
    return c->model.id() + " for " + (fake ? fake->madeFor() : "?");
}
}  // namespace

TEST(SpeechModelsEngineChoice, SystemLanguageStandsInWhereNeeded) {
    struct Case {
        const char* name;
        std::vector<std::string> system;
        bool analyzer;
        std::vector<std::string> installed;
        std::string preferred;
        // With nullopt the system language stands in, so de_DE becomes "de"; a given value such as
        // en-GB keeps its region.
        std::optional<std::string> language;
        std::string expected;
    };
    // The detecting case expects the model id after "for", where the others expect a language. The
    // ja case expects none despite its English system language, as neither fake language list
    // contains ja.
    const std::vector<Case> cases{
        {"built-in preference asks for the system language's base", {"de_DE", "en_US"}, false, {},
         "apple.speech/system", std::nullopt, "apple.speech/system for de"},
        {"no system language means English", {}, false, {}, "apple.speech/system", std::nullopt,
         "apple.speech/system for en"},
        {"nothing installed: the system language's chain", {"de_AT"}, true, {}, "", std::nullopt,
         "apple.analyzer/system for de"},
        {"an installed download detects the language", {"de_DE"}, true, {"whispercml/small"}, "", std::nullopt,
         "whispercml/small for whispercml/small"},
        {"a given language is passed unchanged", {"de_DE"}, false, {}, "", std::string("en-GB"),
         "apple.speech/system for en-GB"},
        {"no engine for the language: none, no fallback", {"en_US"}, false, {}, "", std::string("ja"), "none"},
    };
    for (const auto& c : cases) {
        ChoiceSetup s(c.system, c.analyzer, c.installed, c.preferred);
        EXPECT_EQ(describe(s.models->engine(c.language)), c.expected) << c.name;
    }
}

TEST(Languages, TableAndNames) {
    namespace Languages = transcription::Languages;
    EXPECT_EQ(Languages::transcribe.size(), 101u);
    EXPECT_EQ(Languages::transcribe.front(), "auto");
    // A set drops repeats, so an equal size proves that no code is listed twice. The 101 include
    // "auto".
    std::set<std::string_view> unique(Languages::transcribe.begin(), Languages::transcribe.end());
    EXPECT_EQ(unique.size(), 101u);

    EXPECT_EQ(Languages::displayName("de", "en"), "German");
    EXPECT_EQ(Languages::displayName("de", "fr"), "Allemand");  // French writes it "allemand"
    EXPECT_EQ(Languages::nativeName("ja"), "日本語");
    EXPECT_EQ(Languages::nativeName("de"), "Deutsch");
    EXPECT_EQ(Languages::displayName("qqx", "en"), "Qqx");  // no name: the code, capitalised
    for (auto code : Languages::transcribe) EXPECT_FALSE(Languages::displayName(code, "en").empty()) << code;
}
