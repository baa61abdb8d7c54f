/*
 * Checks how a flat list of timed words is cut into segments: at a silence longer than the given
 * maximum, after a word that ends a sentence, and at a word limit. The calls here all pass a
 * maximum gap of 1.0 and a limit of 28, so the cases differ in their words alone. The last test
 * covers the text and confidence that a segment derives from its words.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stt/engines/segment_builder.h"

using namespace quorilo::stt;

namespace {

Word w(std::string text, double start, double end, std::optional<float> confidence = std::nullopt) {
    return Word{std::move(text), start, end, confidence};
}

std::vector<size_t> sizes(const std::vector<Segment>& segments) {
    std::vector<size_t> out;
    for (const auto& s : segments) out.push_back(s.words.size());
    return out;
}

}  // namespace

TEST(SegmentBuilder, GapLongerThanMaxOpensSegment) {
    // Exactly maxGap apart stays together; anything more splits.
    EXPECT_EQ(sizes(SegmentBuilder::segments({w("a", 0.0, 0.5), w("b", 1.5, 1.8)}, 1.0, 28)),
              (std::vector<size_t>{2}));
    // The gap is 1.75 - 0.5 = 1.25, over the 1.0 allowed; the pair above leaves exactly 1.5 - 0.5
    // = 1.0 and stays whole.
    auto split = SegmentBuilder::segments({w("a", 0.0, 0.5), w("b", 1.75, 1.8)}, 1.0, 28);
    ASSERT_EQ(sizes(split), (std::vector<size_t>{1, 1}));
    EXPECT_EQ(split[1].id, 1);
    EXPECT_EQ(split[1].start, 1.75);
    EXPECT_EQ(split[1].end, 1.8);
}

TEST(SegmentBuilder, SentenceMarksCloseSegments) {
    struct Case {
        std::string text;
        bool closes;
    };
    // The mark must end the word once trailing blanks, tabs and U+3000 are passed over. A trailing
    // line break is not passed over, and a point inside "3.5x" does not count.
    const std::vector<Case> cases = {
        {"end.", true},     {"why?", true},       {"yes!", true},          {"终。", true},
        {"何？", true},     {"好！", true},       {"end. \t", true},       {"end.\u3000", true},
        {"end.\n", false},  {"mid", false},       {"   ", false},          {"", false},
        {"3.5x", false},
    };
    for (const auto& c : cases) {
        auto segments = SegmentBuilder::segments({w(c.text, 0, 0.2), w("next", 0.3, 0.5)}, 1.0, 28);
        EXPECT_EQ(segments.size(), c.closes ? 2u : 1u) << "word: [" << c.text << "]";
    }
}

TEST(SegmentBuilder, WordCountClosesSegments) {
    std::vector<Word> words;
    // Words are 0.1 apart and carry no marks, so the limit alone cuts. Every seventh is blank yet
    // still counts: 60 words give 28 + 28 + 4.
    for (int i = 0; i < 60; ++i) words.push_back(w(i % 7 == 0 ? " " : "w", i * 0.3, i * 0.3 + 0.2));
    auto segments = SegmentBuilder::segments(words, 1.0, 28);
    ASSERT_EQ(sizes(segments), (std::vector<size_t>{28, 28, 4}));
    for (size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(segments[i].id, static_cast<int64_t>(i));
    EXPECT_EQ(segments[1].start, words[28].start);
    EXPECT_EQ(segments[1].end, words[55].end);
    EXPECT_TRUE(SegmentBuilder::segments({}, 1.0, 28).empty());
}

TEST(SegmentBuilder, TextAndConfidence) {
    auto segments = SegmentBuilder::segments(
        {w("Hello", 0, 0.4, 0.5f), w("world.", 0.5, 0.9), w("again", 1.0, 1.2, 1.0f), w("later", 1.3, 1.5, 0.5f)},
        1.0, 28);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "Hello world.");
    EXPECT_EQ(segments[0].confidence, 0.5f);  // the word without one does not count
    EXPECT_EQ(segments[1].text, "again later");
    // The mean of "again" and "later": (1.0 + 0.5) / 2 = 0.75.
    EXPECT_EQ(segments[1].confidence, 0.75f);
    EXPECT_EQ(segments[1].speakerId, std::nullopt);
    EXPECT_EQ(segments[1].words[0].text, "again");

    auto none = SegmentBuilder::segments({w("a", 0, 1), w("b", 1, 2)}, 1.0, 28);
    EXPECT_EQ(none[0].confidence, std::nullopt);

    // Word texts that carry their own blanks are concatenated and trimmed.
    auto own = SegmentBuilder::segments({w(" so", 0, 1), w(" it", 1, 2), w(" goes", 2, 3)}, 1.0, 28);
    EXPECT_EQ(own[0].text, "so it goes");
}
