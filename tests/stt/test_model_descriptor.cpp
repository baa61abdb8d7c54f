/*
 * Pins down the model row as a value and the catalog that holds such rows. The descriptor tests
 * cover the id, language matching, strict JSON reading, equality and hashing; the catalog tests
 * then rely on that id as the key for replacement and lookup. Rows come from row(), which fixes
 * the tiers, memory class and notes so that a test varies only what it is about. The last test
 * shares one catalog between threads without any locking of its own.
 */
#include <gtest/gtest.h>

#include <thread>

#include "stt/json_util.h"
#include "stt/model_catalog.h"
#include "stt/model_descriptor.h"

using namespace quorilo::stt;
using Tier = ModelDescriptor::Tier;
using MC = DeviceProfile::MemoryClass;

namespace {
// The fixed values matter to the tests below: the JSON test expects them as raw numbers 2, 1 and
// 1, and the equality test needs notes that are not empty.
ModelDescriptor row(std::string engine, std::string variant, int64_t size,
                    std::optional<std::vector<std::string>> languages = std::nullopt, std::string name = "") {
    return ModelDescriptor{
        std::move(engine), std::move(variant), std::move(name), size,  std::move(languages),
        Tier::balanced,    Tier::fast,         MC::medium,      "note"};
}
// Keeps the order of the input, so a comparison checks the sorting as well as the contents.
std::vector<std::string> ids(const std::vector<ModelDescriptor>& models) {
    std::vector<std::string> out;
    for (const auto& m : models) out.push_back(m.id());
    return out;
}
}  // namespace

TEST(ModelDescriptor, IdBuiltInAndLanguageSupport) {
    EXPECT_EQ(row("whispercml", "openai_whisper-base", 74).id(), "whispercml/openai_whisper-base");
    EXPECT_EQ(row("e", "a/b", 1).id(), "e/a/b");  // a "/" in the variant is not escaped
    // Only a size of exactly 0 marks a built-in model; a negative size does not.
    for (int64_t size : {1, -1, 626}) EXPECT_FALSE(row("e", "v", size).isBuiltIn()) << size;
    EXPECT_TRUE(row("e", "v", 0).isBuiltIn());

    auto listed = row("e", "v", 1, std::vector<std::string>{"pt", "en"});
    auto any = row("e", "w", 1);
    // Matching ignores case and takes the part before "-" or "_": "PT_br" becomes "pt". A leading
    // separator is skipped, so "_en" still gives "en", while "" and "-" leave nothing to find in a
    // list. No language at all asks for no filtering, so even the listed row accepts it.
    const struct {
        std::optional<std::string> language;
        bool listedSupports, anySupports;
    } cases[] = {
        {std::nullopt, true, true}, {"pt-BR", true, true}, {"PT_br", true, true}, {"pt", true, true},
        {"_en", true, true},        {"de", false, true},   {"", false, true},     {"-", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(listed.supports(c.language), c.listedSupports) << c.language.value_or("<none>");
        EXPECT_EQ(any.supports(c.language), c.anySupports) << c.language.value_or("<none>");
    }
}

TEST(ModelDescriptorJson, RoundTripAndStrictReading) {
    auto plain = row("whispercml", "openai_whisper-tiny", 39);
    auto j = toJson(plain);
    // A missing list is written by leaving the key out, not as null. Reading accepts both forms,
    // as the nulled copy below shows.
    EXPECT_FALSE(j.contains("languages"));
    EXPECT_EQ(j["quality"], 2);
    EXPECT_EQ(j["speed"], 1);
    EXPECT_EQ(j["minMemory"], 1);
    EXPECT_EQ(modelDescriptorFromJson(j), plain);

    auto listed = row("whispercml", "openai_whisper-small.en", 216, std::vector<std::string>{"en"});
    // This one goes through text as well, so the list has to survive printing and parsing.
    EXPECT_EQ(modelDescriptorFromJson(json::parse(json::dumpCompact(toJson(listed)))), listed);

    auto nulled = j;
    nulled["languages"] = nullptr;
    EXPECT_EQ(modelDescriptorFromJson(nulled), plain);

    // Each value is just wrong in its own way: tiers run from 0 to 4 and memory classes from 0 to
    // 3, a fractional size is not rounded, and a lone string is not taken as a list. Null is
    // refused for notes although languages may be null.
    const std::pair<const char*, nlohmann::json> bad[] = {
        {"quality", 7},  {"speed", -1},       {"minMemory", 4},
        {"sizeMB", 1.5}, {"languages", "en"}, {"notes", nullptr},
    };
    for (const auto& [key, value] : bad) {
        // Starting from the good object each time leaves one fault per pass, so the error can only
        // come from that key.
        auto broken = j;
        broken[key] = value;
        EXPECT_THROW(modelDescriptorFromJson(broken), json::DecodeError) << key;
    }
    for (const char* key :
         {"engineId", "variant", "displayName", "sizeMB", "quality", "speed", "minMemory", "notes"}) {
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(modelDescriptorFromJson(missing), json::DecodeError) << key;
    }
    // Out of range, the plain conversion returns nothing; it is the JSON reader that turns this
    // into an error.
    EXPECT_EQ(tierFromRaw(4), Tier::best);
    EXPECT_EQ(tierFromRaw(5), std::nullopt);
}

TEST(ModelDescriptor, EqualityAndHashCoverEveryField) {
    auto a = row("e", "v", 1, std::vector<std::string>{"en"});
    std::hash<ModelDescriptor> h;
    EXPECT_EQ(h(a), h(row("e", "v", 1, std::vector<std::string>{"en"})));
    // One copy per field, each changed in that field alone. A new field needs a further copy here,
    // or leaving it out of equality or the hash would go unnoticed.
    std::vector<ModelDescriptor> variants(9, a);
    variants[0].engineId = "f";
    variants[1].variant = "w";
    variants[2].displayName = "x";
    variants[3].sizeMB = 2;
    variants[4].languages = std::nullopt;
    variants[5].quality = Tier::best;
    variants[6].speed = Tier::tiny;
    variants[7].minMemory = MC::high;
    variants[8].notes = "";
    for (const auto& v : variants) {
        EXPECT_NE(v, a);
        // Hashes of unequal values may collide in general; for these fixed values a difference
        // shows that the field takes part.
        EXPECT_NE(h(v), h(a));
    }
    // An empty list is not the same as no list.
    auto empty = a;
    // variants[4] is the same row with no list, so the two differ in nothing else.
    empty.languages = std::vector<std::string>{};
    EXPECT_NE(empty, variants[4]);
}

TEST(ModelCatalog, OrderReplacementAndLookups) {
    ModelCatalog empty;
    EXPECT_TRUE(empty.all().empty());
    EXPECT_EQ(empty.model(""), std::nullopt);

    // The same id twice in one list: the later one stays.
    ModelCatalog catalog({row("whispercml", "b", 632, {}, "Zeta"), row("whispercml", "a", 626, {}, "Alpha"),
                          row("apple.speech", "system", 0), row("apple.analyzer", "system", 0),
                          row("whispercml", "tiny", 39), row("whispercml", "tiny", 40, {}, "later")});
    // Within whispercml the size decides, not the input order: 40, 626, 632. The 40 also shows
    // that the later tiny row took the place of the one with 39.
    EXPECT_EQ(ids(catalog.all()),
              (std::vector<std::string>{"apple.analyzer/system", "apple.speech/system", "whispercml/tiny",
                                        "whispercml/a", "whispercml/b"}));
    EXPECT_EQ(catalog.model("whispercml/tiny")->displayName, "later");
    EXPECT_EQ(catalog.model("WhisperCML/tiny"), std::nullopt);  // case-sensitive
    EXPECT_EQ(catalog.model(""), std::nullopt);

    // Replacing swaps the whole row, so its place changes too: at 700 MB "a" now sorts after "b"
    // at 632, and the count stays at 5.
    catalog.registerModels({row("whispercml", "a", 700, {}, "replaced")});
    EXPECT_EQ(catalog.all().size(), 5u);
    EXPECT_EQ(ids(catalog.models("whispercml")),
              (std::vector<std::string>{"whispercml/tiny", "whispercml/b", "whispercml/a"}));
    EXPECT_TRUE(catalog.models("none").empty());
}

TEST(ModelCatalog, ConcurrentRegistrationAndReads) {
    ModelCatalog catalog;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&catalog, t] {
            // Each thread registers under its own engine id, so no row replaces another and 4
            // times 50 gives the 200 expected at the end. A lost update would show as a smaller
            // count.
            const std::string engine = std::string("e").append(std::to_string(t));
            for (int i = 0; i < 50; ++i) {
                catalog.registerModels({row(engine, std::to_string(i), i + 1)});
                (void)catalog.all();
                (void)catalog.model("e0/1");
            }
        });
    }
    // The threads hold a reference to the catalog, so they must end before the final count and
    // before it is destroyed.
    for (auto& th : threads) th.join();
    EXPECT_EQ(catalog.all().size(), 200u);
}
