// Settings store, preferences, folder layout and the corrupt-file rule.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "library/corrupt_file.h"
#include "library/paths.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "support/test_env.h"

using namespace quorilo::library;
using quorilo::test::makeSocketFile;
using quorilo::test::makeSymlinkLoop;
using quorilo::test::readFile;
using quorilo::test::ScratchDir;
using quorilo::test::writeFile;
namespace fs = std::filesystem;

namespace {
// Returns the same instant on every call, so file names and dates derived from the clock can be
// compared exactly.
Clock fixedClock(int64_t ms) {
    return [ms] { return dateFromMs(ms); };
}
// rfind with position 0 can match only at the start, which makes it a prefix test. Directory order
// is unspecified, so callers rely on the number of copies or on there being just one.
std::vector<fs::path> corruptCopies(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix + ".corrupt-", 0) == 0) out.push_back(e.path());
    return out;
}
}  // namespace

TEST(SettingsStore, ValuesPersistAcrossInstancesAndKeepForeignValues) {
    ScratchDir dir;
    // Neither "cfg" nor "Quorilo" has been made, so the first write has to create both folders.
    fs::path file = dir / "cfg/Quorilo/settings.json";
    {
        // This store is gone before the file is read again, so the values checked below come from
        // disk and not from its memory.
        SettingsStore s(file);
        s.setBool("flag", false);
        s.setString("text", "grüße");
        s.setStringList("words", {"a", "b"});
        s.setDate("when", dateFromMs(1700000000123));
        s.setInteger("n", -5);
        // The toolkit's preferred-model setting goes through the same file.
        quorilo::stt::KeyValueStore& kv = s;
        kv.setString("quorilo.stt.model", "whisper/base");
        s.remove("n");
        EXPECT_FALSE(s.lastWriteError());
    }
    // A value of a form this program does not write survives a rewrite.
    auto j = nlohmann::json::parse(readFile(file));
    // Edited straight into the file, behind the back of any store, as another program might do.
    j["foreign"] = {{"x", {1, 2}}};
    writeFile(file, j.dump());
    SettingsStore s(file);
    EXPECT_EQ(s.boolean("flag"), false);
    EXPECT_EQ(s.string("text"), "grüße");
    EXPECT_EQ(s.stringList("words"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.date("when"), dateFromMs(1700000000123));
    EXPECT_FALSE(s.contains("n"));
    EXPECT_EQ(static_cast<const quorilo::stt::KeyValueStore&>(s).string("quorilo.stt.model"), "whisper/base");
    EXPECT_FALSE(s.string("flag"));  // typed reads do not convert
    // Any setter causes a rewrite of the file; the nested object has to come through it unchanged.
    s.setBool("other", true);
    EXPECT_EQ(nlohmann::json::parse(readFile(file))["foreign"], j["foreign"]);
    // JSON has no form for NaN, and the bytes in the next check are not valid UTF-8. Both are
    // refused before anything is stored, which is why "x" is absent afterwards.
    EXPECT_THROW(s.setNumber("x", std::nan("")), std::invalid_argument);
    EXPECT_THROW(s.setString("x", std::string("\xff\xfe")), std::invalid_argument);
    EXPECT_FALSE(s.contains("x"));
}

TEST(SettingsStore, BooleanReadingOfStoredValues) {
    ScratchDir dir;
    fs::path file = dir / "settings.json";
    // Unlike boolean(), boolReading() converts. The number 1 and the strings "YES" and "12" read
    // as true; 0, "no" and "0" read as false, and so do an array and a missing key.
    writeFile(file, R"({"t":true,"f":false,"one":1,"zero":0,"yes":"YES","no":"no","d":"12","z":"0","e":"","arr":[1]})");
    SettingsStore s(file);
    for (auto [key, want] : std::vector<std::pair<std::string, bool>>{{"t", true},
                                                                       {"f", false},
                                                                       {"one", true},
                                                                       {"zero", false},
                                                                       {"yes", true},
                                                                       {"no", false},
                                                                       {"d", true},
                                                                       {"z", false},
                                                                       {"e", false},
                                                                       {"arr", false},
                                                                       {"absent", false}})
        EXPECT_EQ(s.boolReading(key), want) << key;
}

TEST(SettingsStore, UndecodableFileIsKeptAsideAndNotOverwritten) {
    ScratchDir dir;
    fs::path file = dir / "settings.json";
    writeFile(file, "{\"language\": \"de\",");  // truncated
    // The constructor does the whole rescue: it fails to parse the file, moves it aside under a
    // name with the clock's UTC time, and starts with no values.
    SettingsStore s(file, fixedClock(1714555800000));  // 2024-05-01T09:30:00Z
    ASSERT_TRUE(s.loadProblem());
    EXPECT_FALSE(s.contains("language"));
    auto aside = corruptCopies(dir.path(), "settings.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].filename(), "settings.json.corrupt-20240501T093000Z");
    EXPECT_EQ(readFile(aside[0]), "{\"language\": \"de\",");
    // This write creates a new settings.json. The copy set aside must keep its bytes, as it is all
    // that is left of the user's old settings.
    s.setString("language", "fr");
    EXPECT_EQ(SettingsStore(file).string("language"), "fr");
    EXPECT_EQ(readFile(aside[0]), "{\"language\": \"de\",");
}

TEST(CorruptFile, SecondCopyInTheSameSecondGetsItsOwnName) {
    ScratchDir dir;
    Date now = dateFromMs(1714555800000);
    writeFile(dir / "x.json", "one");
    fs::path a = setAsideCorruptFile(dir / "x.json", now);
    // The first call moved x.json away, so it has to be written again. With the same instant both
    // copies would get the same name, and "two" would replace "one" if the second call did not
    // pick another.
    writeFile(dir / "x.json", "two");
    fs::path b = setAsideCorruptFile(dir / "x.json", now);
    EXPECT_NE(a, b);
    EXPECT_EQ(readFile(a), "one");
    EXPECT_EQ(readFile(b), "two");
    EXPECT_FALSE(fs::exists(dir / "x.json"));
}

TEST(Prefs, FreshStoreDefaultsAndFirstRunDate) {
    ScratchDir dir;
    fs::path file = dir / "settings.json";
    {
        SettingsStore store(file);
        // No date is stored yet, so the clock's 1000 becomes the first-run date and is written at
        // once.
        Prefs p(store, fixedClock(1000));
        EXPECT_EQ(p.language(), "");
        EXPECT_EQ(p.theme, "system");
        EXPECT_FALSE(p.onboarded);
        EXPECT_TRUE(p.autoTranscribe());
        EXPECT_EQ(p.defaultLanguage(), "auto");
        EXPECT_FALSE(p.diarization());
        EXPECT_TRUE(p.liveTranscript());
        EXPECT_TRUE(p.keepScreenOn);
        EXPECT_TRUE(p.confirmDelete);
        EXPECT_FALSE(p.deleteAudioAfter());
        EXPECT_TRUE(p.showTimestamps);
        EXPECT_TRUE(p.highQuality);
        EXPECT_EQ(p.audioExportFormat, "m4a");
        EXPECT_EQ(p.sort, "newest");
        EXPECT_TRUE(p.vocabulary().empty());
        EXPECT_TRUE(p.wifiOnly());
        EXPECT_FALSE(p.appLock);
        EXPECT_EQ(p.installedAt(), dateFromMs(1000));
        // Only the first-run date was written by loading.
        EXPECT_EQ(nlohmann::json::parse(readFile(file)).size(), 1u);
        // The value 5 must not reach the file: the reopened store below still gives 1000, which
        // also shows that a stored date wins over the new clock's 99999.
        p.setInstalledAt(dateFromMs(5));  // memory only
    }
    SettingsStore store(file);
    Prefs again(store, fixedClock(99999));
    EXPECT_EQ(again.installedAt(), dateFromMs(1000));
}

TEST(Prefs, StoredFalseStaysFalseAndSettersWriteThrough) {
    ScratchDir dir;
    fs::path file = dir / "settings.json";
    // Each value is the opposite of its default, so a loader that took a stored false for a
    // missing key would be caught by the first three.
    writeFile(file, R"({"auto_transcribe":false,"live_transcript_on":false,"wifi_only":false,"diarization":true})");
    SettingsStore store(file);
    Prefs p(store);
    EXPECT_FALSE(p.autoTranscribe());
    EXPECT_FALSE(p.liveTranscript());
    EXPECT_FALSE(p.wifiOnly());
    EXPECT_TRUE(p.diarization());

    // Both signals share one counter: it stays 0 after the unchanged value and reaches 2 after one
    // real change of each preference.
    int changes = 0;
    QObject::connect(&p, &Prefs::deleteAudioAfterChanged, [&] { ++changes; });
    QObject::connect(&p, &Prefs::vocabularyChanged, [&] { ++changes; });
    // Setting the current value still writes the key but notifies nobody.
    p.setDeleteAudioAfter(false);
    EXPECT_EQ(changes, 0);
    // A separate store reads the file, and the key was not in it before, so finding false proves
    // that the setter wrote it even without a change.
    EXPECT_EQ(SettingsStore(file).boolean("delete_audio_after_transcribe"), false);
    p.setDeleteAudioAfter(true);
    p.setVocabulary({"Quorilo", "ICU"});
    EXPECT_EQ(changes, 2);
    p.setLanguage("de");
    p.setDefaultLanguage("fr");

    SettingsStore reread(file);
    Prefs q(reread);
    EXPECT_TRUE(q.deleteAudioAfter());
    EXPECT_EQ(q.vocabulary(), (std::vector<std::string>{"Quorilo", "ICU"}));
    EXPECT_EQ(q.language(), "de");
    EXPECT_EQ(q.defaultLanguage(), "fr");
}

TEST(Paths, FoldersAppearOnFirstUseOnlyAndExportsArePrivate) {
    ScratchDir dir;
    Paths paths(dir / "data/Quorilo", dir / "private");
    // Constructing Paths touches no disk; a folder is made when its own accessor is called, which
    // the checks below follow one by one.
    EXPECT_FALSE(fs::exists(dir / "data"));
    EXPECT_EQ(paths.audio(), dir / "data/Quorilo/audio");
    EXPECT_TRUE(fs::is_directory(dir / "data/Quorilo/audio"));
    EXPECT_FALSE(fs::exists(dir / "data/Quorilo/transcripts"));
    EXPECT_FALSE(fs::exists(dir / "data/Quorilo/ai"));
    EXPECT_EQ(paths.transcriptFile(42), dir / "data/Quorilo/transcripts/42.json");
    EXPECT_EQ(paths.aiFile(7), dir / "data/Quorilo/ai/7.json");
    EXPECT_EQ(paths.exports(), dir / "private/exports");
    // The struct keyword is needed because stat is also the name of a function.
    struct stat st {};
    ASSERT_EQ(::stat(paths.exports().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, leaving access for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The shared exports folder sits in the per-user private temporary folder.
    EXPECT_NE(Paths::shared().exports().string().rfind("/tmp/exports", 0), 0u);
}

TEST(SettingsStore, NestingTooDeepOrNoRegularFileIsKeptAsideWithoutHanging) {
    struct Case {
        const char* what;
        // An ASSERT inside one of these lambdas leaves only the lambda, which must return void for
        // it to compile; the rest of the case still runs.
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"nested too deep", [](const fs::path& p) { writeFile(p, "{\"x\":" + std::string(100000, '[')); }},
        {"nested one level too deep",
         [](const fs::path& p) {
             // The outer object plus 64 arrays makes 65 levels, one more than is accepted.
             writeFile(p, "{\"x\":" + std::string(64, '[') + std::string(64, ']') + "}");
         }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"socket", [](const fs::path& p) { makeSocketFile(p); }},
        {"symlink loop", [](const fs::path& p) { makeSymlinkLoop(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case keeps the count of corrupt copies at one.
        ScratchDir dir;
        fs::path file = dir / "settings.json";
        c.make(file);
        // A plain blocking open of the FIFO would wait for a writer that does not come, so this
        // line would hang if the store read whatever it found at the path.
        SettingsStore s(file, fixedClock(1714555800000));
        EXPECT_TRUE(s.loadProblem());
        EXPECT_EQ(corruptCopies(dir.path(), "settings.json").size(), 1u);
        s.setString("language", "fr");
        EXPECT_FALSE(s.lastWriteError());
        EXPECT_EQ(SettingsStore(file).string("language"), "fr");
    }
    // Temporaries of its own writes cut short go; those of other files stay.
    ScratchDir temps;
    const std::string uuid = "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
    writeFile(temps / (".settings.json." + uuid + ".tmp"), "half");
    writeFile(temps / (".other.json." + uuid + ".tmp"), "not ours to judge");
    // Opening the store is enough to trigger the cleanup, even though settings.json itself does
    // not exist. The file name inside the temporary's name decides whose it is.
    SettingsStore cleaned(temps / "settings.json");
    EXPECT_FALSE(fs::exists(temps / (".settings.json." + uuid + ".tmp")));
    EXPECT_TRUE(fs::exists(temps / (".other.json." + uuid + ".tmp")));

    // The deepest nesting allowed still reads.
    ScratchDir dir;
    // The object plus 63 arrays is exactly 64 levels. The brackets in "y" are quoted, so they are
    // text and not nesting.
    writeFile(dir / "settings.json", "{\"x\":" + std::string(63, '[') + std::string(63, ']') + ",\"y\":\"[[[\"}");
    SettingsStore s(dir / "settings.json");
    EXPECT_FALSE(s.loadProblem());
    EXPECT_EQ(s.string("y"), "[[[");
}
