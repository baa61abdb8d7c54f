// Localisation lookup over the shipped tables and over small fixture tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "library/localization.h"
#include "support/test_env.h"

using namespace quorilo::library;
using quorilo::test::ScratchDir;
using quorilo::test::writeFile;
namespace fs = std::filesystem;

namespace {
// The tables differ in what they hold: en has every key, de lacks "only_en" and "few", fr has just
// "hello", and broken.json cannot be parsed. A lookup that lands in another table than expected
// therefore shows in its text.
struct Fixture {
    ScratchDir dir;
    std::string language;
    Fixture() {
        writeFile(dir / "en.json", R"({"hello":"Hello","only_en":"English only","cards":{"one":"%ld card","other":"%ld cards"},
                                     "few":{"one":"%ld file","other":"%ld files"}})");
        writeFile(dir / "de.json", R"({"hello":"Hallo","cards":{"one":"%ld Karte","other":"%ld Karten"}})");
        writeFile(dir / "fr.json", R"({"hello":"Bonjour"})");
        writeFile(dir / "broken.json", "{");
    }
    // The lambda captures this and reads the language field each time it is called, so a test can
    // switch language after building the Localizer. The Fixture must outlive the Localizer and
    // stay at the same address; the tests declare it first for that reason.
    Localizer make(std::vector<std::string> system = {}) {
        return Localizer(dir.path(), [this] { return language; }, std::move(system));
    }
};
}  // namespace

TEST(Localization, FallsBackFromChosenToEnglishToKey) {
    Fixture f;
    auto l = f.make({"fr_FR"});
    f.language = "de";
    EXPECT_EQ(l.raw("hello"), "Hallo");
    EXPECT_EQ(l.raw("only_en"), "English only");
    EXPECT_EQ(l.raw("no_such_key"), "no_such_key");
    // With no plural forms in any table, the count itself is the answer and not the key.
    EXPECT_EQ(l.p("no_such_key", 3), "3");
    EXPECT_EQ(l.p("cards", 1), "1 Karte");
    EXPECT_EQ(l.p("cards", 5), "5 Karten");
    EXPECT_EQ(l.p("few", 1), "1 file");  // plural forms of the English table
    // A language without a table, and an empty one, answer in the system's
    // preferred shipped language rather than English first.
    f.language = "xx";
    // "fr_FR" from the system list has to match the table named "fr".
    EXPECT_EQ(l.raw("hello"), "Bonjour");
    f.language = "";
    EXPECT_EQ(l.raw("hello"), "Bonjour");
    EXPECT_EQ(l.raw("only_en"), "English only");
    EXPECT_EQ(l.languageCode(), "fr");
    f.language = "broken";  // a damaged table behaves as a missing one
    EXPECT_EQ(l.raw("hello"), "Bonjour");
}

TEST(Localization, LanguageCodeAndTableChoiceCache) {
    Fixture f;
    auto l = f.make({});
    EXPECT_EQ(l.languageCode(), "en");
    f.language = "de";
    EXPECT_EQ(l.languageCode(), "de");
    l.raw("hello");
    l.raw("hello");
    // Two lookups under "de" count as one choice, and the languageCode() calls before them add
    // none.
    EXPECT_EQ(l.tableChoices(), 1);
    f.language = "fr";
    l.raw("hello");
    f.language = "de";
    l.raw("hello");
    // Going to "fr" and back to "de" costs two more choices, 1 + 2 = 3, so only the latest choice
    // is kept.
    EXPECT_EQ(l.tableChoices(), 3);
    // "broken" is listed although its content cannot be parsed.
    EXPECT_EQ(l.localizations(), (std::vector<std::string>{"broken", "de", "en", "fr"}));
}

TEST(Localization, FillSubstitutesArgumentsAndNeverActsAsPrintfFormat) {
    struct Case {
        std::string text;
        std::vector<FormatArg> args;
        std::string want;
    };
    // With the single argument "only", the first %@ takes it and the second stays as written; %s,
    // %n and %x use up no argument. Positions count from 1, so with one argument both %9$@ and
    // %0$@ are out of range and remain text.
    std::vector<Case> cases = {
        {"Call detected in %@", {std::string("Zoom")}, "Call detected in Zoom"},
        {"%1$@ — %2$@", {std::string("Teams"), std::string("Mon 3 Jun")}, "Teams — Mon 3 Jun"},
        {"%2$@ / %1$@", {std::string("a"), std::string("b")}, "b / a"},
        {"Transcribing… %ld%%", {int64_t{42}}, "Transcribing… 42%"},
        {"%d and %lld", {int64_t{-1}, int64_t{9000000000}}, "-1 and 9000000000"},
        // Translations that would crash or leak under printf stay inert text.
        {"%s %n %x %@ %@", {std::string("only")}, "%s %n %x only %@"},
        {"%9$@ %0$@", {std::string("x")}, "%9$@ %0$@"},
        {"trailing %", {}, "trailing %"},
        {"%@", {std::string("%@ %ld")}, "%@ %ld"},  // arguments are not re-scanned
    };
    for (const auto& c : cases) EXPECT_EQ(L::fill(c.text, c.args), c.want) << c.text;
}

TEST(Localization, ShippedTablesCoverEveryKeyWithMatchingPlaceholders) {
    fs::path folder = Localizer::defaultFolder();
    auto read = [&](const std::string& code) {
        return nlohmann::json::parse(quorilo::test::readFile(folder / (code + ".json")));
    };
    auto en = read("en");
    // Keys the program looks up; every one must have an English text.
    for (const char* key : {"unknown_error", "audio_missing", "st_no_transcript_title", "fmt_txt", "fmt_md", "fmt_srt",
                            "fmt_vtt", "fmt_docx", "fmt_pdf", "fmt_json", "lang_auto", "rt_loading", "rt_listening",
                            "rt_no_model", "rt_stopped", "tr_err_wifi_required", "st_n_cards", "mac_meeting_title",
                            "transcribing", "transcribe_failed", "ai_need_transcript", "ai_unavailable",
                            "mac_waiting_model", "mac_open_models"})
        EXPECT_TRUE(en.contains(key)) << key;
    // Reduces a text to the set of its placeholders, so translations may reorder numbered ones.
    // "%1$@ — %2$@" gives {"1@", "2@"} and "%ld%%" gives {"d"}. For a plural entry the "other"
    // form stands for the whole entry.
    auto placeholders = [](const nlohmann::json& v) {
        std::string s = v.is_string() ? v.get<std::string>() : v.value("other", std::string());
        // Kinds of placeholder, by position: "1@", "2@", or "@", "d" in order.
        std::multiset<std::string> out;
        // Writing the bound as i + 1 < size keeps s[i + 1] valid and avoids the wrap-around that
        // size() - 1 would have on an empty string.
        for (size_t i = 0; i + 1 < s.size(); ++i) {
            if (s[i] != '%') continue;
            // Stepping over the second percent sign keeps "%%d" from being read as a %d
            // placeholder.
            if (s[i + 1] == '%') { ++i; continue; }
            size_t j = i + 1;
            std::string pos;
            // The cast matters because std::isdigit is undefined for negative char values, which
            // UTF-8 text can produce.
            if (j + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[j])) && s[j + 1] == '$') {
                pos = s.substr(j, 1);
                j += 2;
            }
            while (j < s.size() && s[j] == 'l') ++j;
            if (j < s.size() && (s[j] == '@' || s[j] == 'd')) out.insert(pos + s[j]);
        }
        return out;
    };
    Localizer l(folder, [] { return std::string(); }, {});
    auto codes = l.localizations();
    // Without a second table the loop below would compare nothing and still pass.
    ASSERT_GE(codes.size(), 2u);
    for (const auto& code : codes) {
        if (code == "en") continue;
        auto other = read(code);
        for (auto it = en.begin(); it != en.end(); ++it) {
            // This has to be an ASSERT: for a missing key, operator[] on the next line would
            // insert a null, and value() throws on null.
            ASSERT_TRUE(other.contains(it.key())) << code << " lacks " << it.key();
            EXPECT_EQ(placeholders(other[it.key()]), placeholders(*it)) << code << ": " << it.key();
        }
    }
}
