#include <gtest/gtest.h>

#include "study/rx.h"
#include "study/study_text.h"
#include "study/unicode_text.h"

using namespace quorilo::study;
using Pieces = std::vector<std::string>;

TEST(Rx, SplitKeepsEmptyPiecesAndNeverInsertsGroups) {
    const Rx comma("(,)\\s*");
    EXPECT_EQ(comma.split("a, b,c"), (Pieces{"a", "b", "c"}));
    EXPECT_EQ(comma.split(",a,"), (Pieces{"", "a", ""}));
    EXPECT_EQ(comma.split("abc"), (Pieces{"abc"}));
    EXPECT_EQ(comma.split(""), (Pieces{""}));
}

TEST(Rx, MatchEntireGivesGroupsOnlyForAWholeMatch) {
    const Rx rx("(a+)(x)?(b*)");
    EXPECT_EQ(rx.matchEntire("AAbb"), (std::optional<Pieces>{{"AAbb", "AA", "", "bb"}}));
    EXPECT_EQ(rx.matchEntire("aab c"), std::nullopt);  // the match stops before the end
    EXPECT_EQ(rx.matchEntire("baa"), std::nullopt);    // not at the start
}

TEST(Rx, CaseInsensitiveWithFullCaseFoldingAndIcuClasses) {
    // Full case folding: one pattern letter may stand for two input letters.
    EXPECT_TRUE(Rx("^strasse$").contains("STRAẞE"));
    EXPECT_TRUE(Rx("^straße$").contains("STRASSE"));
    EXPECT_TRUE(Rx("^ĐỊNH NGHĨA$").contains("định nghĩa"));
    // \s is Unicode white space in ICU (PCRE without UCP would miss these).
    EXPECT_EQ(Rx("\\s+").split("a\u00A0b\u3000c\u2028d"), (Pieces{"a", "b", "c", "d"}));
    // \b knows non-ASCII letters: "é" is a word character.
    EXPECT_FALSE(Rx("\\bcaf\\b").contains("café"));
    // "." does not cross a line break; "^" and "$" bound the whole input.
    EXPECT_FALSE(Rx("^a.b$").contains("a\nb"));
    EXPECT_FALSE(Rx("^b").contains("a\nb"));
}

TEST(Rx, InputIsReadInNormalFormC) {
    // "là" spelt with a combining grave accent still meets the composed pattern.
    const std::string decomposed = "Quang h\u01A1p la\u0300 qua\u0301 tr\u0131\u0300nh";
    EXPECT_TRUE(Rx(" là ").contains(decomposed));
    EXPECT_EQ(Rx(" là ").split("x la\u0300 y"), (Pieces{"x", "y"}));
}

TEST(Rx, EscapeMatchesLiterally) {
    for (const std::string lit : {"c++", "a.b", "(x)", "$5 [y] {z} ^ | \\ ? *", "let's", "re-read", "mp3 player"}) {
        const Rx rx("^" + Rx::escape(lit) + "$");
        EXPECT_TRUE(rx.contains(lit)) << lit;
        EXPECT_FALSE(rx.contains(lit + "x")) << lit;
    }
}

TEST(UnicodeText, GraphemesCaseAndTrimming) {
    EXPECT_EQ(utext::graphemes(""), 0u);
    EXPECT_EQ(utext::graphemes("abc"), 3u);
    EXPECT_EQ(utext::graphemes("e\u0301\u0301x"), 2u);   // combining marks join their base
    EXPECT_EQ(utext::graphemes("👩‍👩‍👧 ok"), 4u);        // one emoji sequence
    EXPECT_EQ(utext::graphemes("\r\n"), 1u);
    EXPECT_EQ(utext::prefixGraphemes("🇻🇳🇬🇧x", 1), "🇻🇳");
    EXPECT_EQ(utext::capitalise("ßa"), "SSa");  // upper-casing may yield two letters
    EXPECT_EQ(utext::capitalise("ịt"), "Ịt");
    EXPECT_EQ(utext::capitalise(""), "");
    EXPECT_EQ(utext::lower("İSTANBUL ĐÀ"), "i̇stanbul đà");  // locale-independent
    EXPECT_EQ(utext::trimSpaces("\t\u00A0 a b \u3000"), "a b");
    EXPECT_EQ(utext::trimSpaces("\na\n"), "\na\n");  // line breaks are not white space here
    EXPECT_EQ(utext::trimSpacesAndNewlines("\u2029 a\r\n"), "a");
}
