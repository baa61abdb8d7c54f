/*
 * Checks the built-in speech engines without running a recogniser: the catalogue rows, the choice
 * of an engine, and how locales are found and matched. The choice is driven through a fake
 * platform whose flags are switched on step by step, with fake makers supplying the engines.
 * Locale discovery runs on a model tree laid out in a scratch folder, and then on the system's own
 * model if that is installed.
 */
#include <gtest/gtest.h>

#include "speech_model_fakes.h"
#include "stt/builtin_engines.h"
#include "stt/speech_platform.h"
#include "support/test_env.h"

using namespace quorilo::stt;
using namespace quorilo::test;

TEST(AppleEngines, CatalogRows) {
    const auto& rows = AppleEngines::catalog();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id(), "apple.analyzer/system");
    EXPECT_EQ(rows[1].id(), "apple.speech/system");
    EXPECT_EQ(rows[0].displayName, "Apple SpeechAnalyzer");
    // The recogniser here is PocketSphinx with the system's US English model:
    // what the user reads says so, and names no other platform's engine.
    EXPECT_EQ(rows[1].displayName, "PocketSphinx · English (US)");
    EXPECT_NE(rows[1].notes.find("English (US) only"), std::string::npos) << rows[1].notes;
    EXPECT_NE(rows[1].notes.find("nothing to download"), std::string::npos) << rows[1].notes;
    for (const std::string& text : {rows[1].displayName, rows[1].notes})
        for (const char* foreign : {"Apple", "iOS", "macOS"})
            EXPECT_EQ(text.find(foreign), std::string::npos) << text;
    for (const auto& r : rows) {
        EXPECT_TRUE(r.isBuiltIn());
        // No language list is given even for the English-only recogniser; that limit is told to
        // the user in its notes.
        EXPECT_EQ(r.languages, std::nullopt);
        EXPECT_EQ(r.minMemory, DeviceProfile::MemoryClass::low);
    }
    EXPECT_EQ(rows[0].quality, ModelDescriptor::Tier::accurate);
    EXPECT_EQ(rows[0].speed, ModelDescriptor::Tier::best);
    EXPECT_EQ(rows[1].quality, ModelDescriptor::Tier::fast);
    EXPECT_EQ(rows[1].speed, ModelDescriptor::Tier::accurate);
    // Comparing addresses, not contents, proves that both calls return the same object, so
    // references such as `rows` stay good across calls.
    EXPECT_EQ(&AppleEngines::catalog(), &rows);  // built once
}

TEST(AppleEngines, BestIsTheAnalyserOnlyWhereAvailable) {
    FakePlatform platform;
    auto makers = fakeMakers();
    EXPECT_EQ(engineIdOf(AppleEngines::best("en", platform, makers)), "apple.speech");
    // The two flags are raised one at a time, since support alone must leave the choice at
    // apple.speech.
    platform.supported = true;  // the system has it, but the transcriber is not available
    EXPECT_EQ(engineIdOf(AppleEngines::best("en", platform, makers)), "apple.speech");
    platform.available = true;
    EXPECT_EQ(engineIdOf(AppleEngines::best("en", platform, makers)), "apple.analyzer");
    // The platform still reports the analyser as available here, so the null result comes from the
    // lack of makers alone.
    EXPECT_EQ(AppleEngines::best("en", platform, BuiltinEngineMakers{}), nullptr);
}

TEST(SpeechPlatform, LinuxRecogniserLocalesComeFromInstalledModels) {
    ScratchDir dir;
    // A model counts when its acoustic model, language model and dictionary are there.
    for (std::string name : {"en-us", "fr-fr"}) {
        // The acoustic model sits in a folder of the same name inside the model's folder, as
        // en-us/en-us/mdef, with the language model and dictionary one level up.
        std::filesystem::create_directories(dir / name / name);
        writeFile(dir / name / name / "mdef", "x");
        writeFile(dir / name / (name + ".lm.bin"), "x");
        writeFile(dir / name / ("cmudict-" + name + ".dict"), "x");
    }
    // These folders stay empty, so a name shaped like a locale is not enough to be listed.
    for (const char* name : {"es-es", "cmudict", "x-y"}) std::filesystem::create_directories(dir / name);
    writeFile(dir / "de-de", "a file, not a model folder");
    LinuxSpeechPlatform platform(dir.path());
    EXPECT_FALSE(platform.analyzerSupported());
    EXPECT_FALSE(platform.analyzerAvailable());
    EXPECT_TRUE(platform.analyzerLocales().empty());
    // The comparison is exact, so it also fixes the order and the spelling: folder en-us is
    // reported as en-US, with the region in capitals.
    EXPECT_EQ(platform.recognizerOnDeviceLocales(), (std::vector<std::string>{"en-US", "fr-FR"}));
    // A model root that does not exist gives an empty list and no exception.
    EXPECT_TRUE(LinuxSpeechPlatform(dir / "missing").recognizerOnDeviceLocales().empty());

    // The system's own PocketSphinx model, when the package is installed.
    if (std::filesystem::is_directory("/usr/share/pocketsphinx/model/en-us")) {
        auto locales = systemSpeechPlatform()->recognizerOnDeviceLocales();
        EXPECT_NE(std::find(locales.begin(), locales.end(), "en-US"), locales.end());
    }
}

// Case is ignored and both "-" and "_" end the language part. An empty language matches nothing,
// not even an empty locale, and "und" does not match itself.
TEST(SpeechPlatform, LocaleLanguageMatching) {
    const struct {
        const char* locale;
        const char* base;
        bool match;
    } cases[] = {
        {"en-US", "en", true}, {"en_GB", "en", true},  {"EN-us", "en", true}, {"en", "en", true},
        {"pt-BR", "pt", true}, {"en-US", "", false},   {"_US", "us", false},  {"", "", false},
        {"und", "und", false}, {"vi-VN", "en", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localeHasLanguage(c.locale, c.base), c.match) << c.locale << " " << c.base;
}
