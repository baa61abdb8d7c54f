// The live transcript's decisions as tables over exact 16 kHz positions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "transcription/live_loop.h"

using namespace quorilo;
using namespace quorilo::transcription::live;
using Kind = Step::Kind;

namespace {

// Builds a segment with one word that spans it. The id of 99 and the filled word list are there to
// be replaced: the tests below expect confirm to number segments anew and to empty their words.
// The text is moved into s.text first, and the word is then made from s.text, since the parameter
// is spent by that point.
stt::Segment seg(double start, double end, std::string text, std::optional<float> confidence = std::nullopt) {
    stt::Segment s;
    s.id = 99;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.confidence = confidence;
    s.words = {stt::Word{s.text, start, end}};
    return s;
}

stt::Transcript result(std::vector<stt::Segment> segments) {
    stt::Transcript t;
    t.segments = std::move(segments);
    return t;
}

std::vector<std::string> texts(const std::vector<stt::Segment>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.text);
    return out;
}

}  // namespace

// The backlog is readable minus confirmed. A regular pass needs 16,000 samples both in the backlog
// and since the last regular end, and its window stops 480,000 samples after confirmed: with
// confirmed at 100,000 and 900,000 readable, it ends at 580,000. A backlog over 1,920,000 is
// behind, even when nothing new has arrived since the last pass.
TEST(LiveLoop, NextStepFollowsBacklogAndMode) {
    const struct {
        bool closing;
        // Absolute sample positions in the recording, not lengths; the expected pass end is
        // absolute too.
        int64_t readable, confirmed, lastRegularEnd;
        Step expected;
    } cases[] = {
        // Regular mode: a second of new audio since the last pass and beyond confirmed.
        {false, 15999, 0, 0, {Kind::idle}},
        {false, 16000, 0, 0, {Kind::pass, 16000, false}},
        {false, 40000, 30000, 30000, {Kind::idle}},          // 10,000 new since the last pass
        {false, 46000, 30000, 30000, {Kind::pass, 46000, false}},
        {false, 100000, 90000, 10000, {Kind::idle}},         // backlog under a second
        {false, 900000, 100000, 500000, {Kind::pass, 580000, false}},  // window capped at 30 s
        {false, 1920000, 0, 1900000, {Kind::pass, 480000, false}},     // exactly at the limit: not behind
        {false, 1920001, 0, 1920001, {Kind::behind}},
        {false, 2000000, 79999, 2000000, {Kind::behind}},
        // Closing mode: passes for backlogs of 4,001 to 720,000 samples, the last one final.
        {true, 4000, 0, 0, {Kind::end}},
        {true, 4001, 0, 0, {Kind::pass, 4001, true}},
        {true, 104001, 100000, 0, {Kind::pass, 104001, true}},
        {true, 480000, 0, 0, {Kind::pass, 480000, true}},
        {true, 480001, 0, 0, {Kind::pass, 480000, false}},
        {true, 720000, 0, 0, {Kind::pass, 480000, false}},
        {true, 720001, 0, 0, {Kind::end}},
        {true, 3000000, 0, 0, {Kind::end}},                  // closing comes before behind
        {true, 50, 50, 50, {Kind::end}},
    };
    // The cases have no names, so a failure prints its inputs. The closing rows pin both edges of
    // the final window: a backlog of 480,000 fits in one final pass, while one sample more gives a
    // pass over the first 480,000 that is not final.
    for (const auto& c : cases)
        EXPECT_EQ(nextStep(c.closing, c.readable, c.confirmed, c.lastRegularEnd), c.expected)
            << c.closing << " r=" << c.readable << " confirmed=" << c.confirmed << " last=" << c.lastRegularEnd;
}

// The level is measured over chunks of 1,600 samples, and one loud chunk is enough to make the
// whole window count as sound. Squaring makes the sign irrelevant, which the negative case checks.
TEST(LiveLoop, SilenceByChunkRms) {
    auto constant = [](size_t n, float v) { return std::vector<float>(n, v); };
    // A single click at a chosen index picks the chunk under test. Index 1,700 of 3,200 lies in
    // the second full chunk, where 0.21 / 40 = 0.00525 is just above the level. Index 1,650 of
    // 1,700 lies in the tail, which has to be divided by its own 100 samples: over 1,600 the same
    // click would come to 0.0015 and pass as silence.
    auto loudAt = [](size_t n, size_t at, float v) {
        std::vector<float> s(n, 0.f);
        s[at] = v;
        return s;
    };
    const struct {
        const char* name;
        std::vector<float> samples;
        bool silent;
    } cases[] = {
        {"empty", {}, true},
        {"zeros", constant(16000, 0), true},
        {"just below the level", constant(3200, 0.0049f), true},
        {"above the level", constant(3200, 0.0051f), false},
        {"negative above", constant(1600, -0.006f), false},
        // One click in a chunk of 1,600: RMS = 0.19 / 40 = 0.00475.
        {"click in a full chunk", loudAt(3200, 1700, 0.19f), true},
        {"louder click", loudAt(3200, 1700, 0.21f), false},
        // The last chunk of 100 samples: RMS = 0.06 / 10 = 0.006.
        {"click in the short tail", loudAt(1700, 1650, 0.06f), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSilent(c.samples), c.silent) << c.name;
}

// A silent window lets the position jump ahead without recognition. While recording, the silence
// has to be longer than 32,000 samples (2 s), and the target stays 8,000 short of the end: 132,001
// gives 124,001. A final window has nothing after it, so its target is the end itself, however
// short the window.
TEST(LiveLoop, SilentWindowTargets) {
    const struct {
        int64_t n, end;
        bool final;
        std::optional<int64_t> target;
    } cases[] = {
        {32000, 132000, false, std::nullopt},
        {32001, 132001, false, 124001},
        {480000, 480000, false, 472000},
        {100, 4100, true, 4100},
        {32000, 132000, true, 132000},
    };
    for (const auto& c : cases) EXPECT_EQ(silentTarget(c.n, c.end, c.final), c.target) << c.n << " " << c.final;
}

// Segment times are seconds from the window's start, while positions are samples in the recording.
// In a regular window, a kept segment is confirmed when it ends more than a second before the
// window's end and another kept one follows it. In the first case B ends at 7.75 s, so the
// position is 320,000 + 124,000 = 444,000, and C remains as the hypothesis. A final window appends
// what it kept and moves to its end.
TEST(LiveLoop, ConfirmationOfRegularFullAndFinalWindows) {
    // Comparisons with not-a-number are false, so a plain test for being below the minimum would
    // let such a confidence through. The cases expect it to be treated as low, and a segment with
    // such an end time not to move the position.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<stt::Segment> segments;
        // The length decides what happens when nothing can be confirmed in the usual way. Above
        // 160,000 samples without a usable segment, the position goes to one second before the
        // end: 200,000 gives 184,000. From the 472,000 used here, a window counts as full and has
        // to move on, to its end if need be, whereas the 200,000 cases with kept words wait for
        // more audio.
        int64_t from, n;
        bool final;
        std::vector<std::string> appended;
        // No value means that the position stays where it is and the same audio is heard again in
        // a longer window.
        std::optional<int64_t> position;
        // The kept but unconfirmed texts, joined by spaces. Low-confidence and blank segments do
        // not appear in it.
        std::string hypothesis;
        bool passedOver;  // the position moved past words that were not appended
    } cases[] = {
        {"two of three confirmed",
         {seg(0, 3.2, "A"), seg(3.4, 7.75, "B"), seg(8.1, 9.6, "C")}, 320000, 160000, false,
         {"A", "B"}, 444000, "C", false},
        {"margin is strict: ends at the line",
         {seg(0, 9.0, "A"), seg(9.0, 9.9, "B")}, 0, 160000, false, {}, std::nullopt, "A B", false},
        {"the last kept segment is never confirmed early",
         {seg(0, 1, "A"), seg(1, 2, "B")}, 0, 160000, false, {"A"}, 16000, "B", false},
        {"nothing usable in 12 s", {seg(0, 5, "low", 0.29f), seg(5, 8, "")}, 16000, 192000, false,
         {}, 16000 + 192000 - 16000, "", true},
        {"nothing usable in 8 s", {seg(0, 5, "low", 0.29f), seg(5, 8, "")}, 16000, 128000, false,
         {}, std::nullopt, "", false},
        {"nothing at all in exactly 10 s", {}, 0, 160000, false, {}, std::nullopt, "", false},
        {"not-a-number confidence is low", {seg(0, 1, "x", nanf)}, 0, 200000, false, {}, 184000, "", true},
        {"confidence 0.3 is kept", {seg(0, 1, "x", 0.3f)}, 0, 200000, false, {}, std::nullopt, "x", false},
        {"one kept in 200,000", {seg(0, 4, "only")}, 0, 200000, false, {}, std::nullopt, "only", false},
        {"one kept in a full window", {seg(0, 4, "only")}, 0, 472000, false, {"only"}, 472000, "", false},
        {"full window, both in the last second",
         {seg(28.6, 29.1, "one"), seg(29.2, 29.4, "two")}, 0, 472000, false, {}, 472000, "one two", true},
        {"full window, partly confirmed",
         {seg(0, 10, "a"), seg(10, 20.5, "b"), seg(29.2, 29.9, "c")}, 32000, 480000, false,
         {"a", "b"}, 32000 + 328000, "c", false},
        {"final takes everything", {seg(0, 1, "a"), seg(1, 1.9, "b")}, 48000, 32000, true, {"a", "b"}, 80000, "",
         false},
        {"final without segments", {}, 48000, 32000, true, {}, 80000, "", false},
        // Segments that would not move the position (mended: never confirmed in place).
        {"stuck in a full window", {seg(0, 0, "a"), seg(0, 0, "b"), seg(5, 29.9, "c")}, 0, 480000, false,
         {"a", "b", "c"}, 480000, "", false},
        {"stuck in a shorter window", {seg(0, 0, "a"), seg(-1, -0.5, "b"), seg(5, 9.9, "c")}, 64000, 200000, false,
         {}, std::nullopt, "a b c", false},
        {"no usable time", {seg(0, nan, "a"), seg(1, 2, "b"), seg(9, 12, "c")}, 0, 200000, false,
         {}, std::nullopt, "a b c", false},
        {"under one sample", {seg(0, 0.00001, "a"), seg(9, 12, "c")}, 0, 200000, false, {}, std::nullopt, "a c", false},
        // Words the position moves past without appending them.
        {"final drops a low segment", {seg(0, 2, "kept"), seg(2, 3, "low", 0.29f)}, 0, 64000, true,
         {"kept"}, 64000, "", true},
        {"final whose only segment is low", {seg(0, 1.5, "low", 0.29f)}, 48000, 32000, true, {}, 80000, "", true},
        {"final with low segments without words", {seg(0, 1, "", 0.1f), seg(1, 2, " ", 0.1f)}, 48000, 32000, true,
         {}, 80000, "", false},
        {"a low segment between confirmed ones",
         {seg(0, 2, "A"), seg(2, 4, "low", 0.2f), seg(4, 6, "B"), seg(8, 9, "C")}, 0, 160000, false,
         {"A", "B"}, 96000, "C", true},
        {"a low segment ahead of the position",
         {seg(0, 2, "A"), seg(2, 4, "B"), seg(4.5, 5, "low", 0.2f)}, 0, 160000, false, {"A"}, 32000, "B", false},
        {"a low segment where the full window's position stops",
         {seg(0, 10, "a"), seg(10, 12, "low", 0.1f), seg(12, 29.9, "b")}, 0, 480000, false, {"a"}, 160000, "b",
         false},
        {"a full window confirms its one kept segment past a low one",
         {seg(0, 5, "a"), seg(6, 7, "low", 0.1f)}, 0, 472000, false, {"a"}, 472000, "", true},
        {"nothing usable in 12 s, the low segment in its last second",
         {seg(11.2, 11.8, "low", 0.2f)}, 0, 192000, false, {}, 176000, "", false},
    };
    for (const auto& c : cases) {
        const int64_t end = c.from + c.n;
        // The last argument is the id for the first appended segment; starting at 7 shows that
        // numbering continues from the caller's value and skips nothing for dropped segments.
        auto got = confirm(result(c.segments), c.from, end, c.n, c.final, 7);
        EXPECT_EQ(texts(got.appended), c.appended) << c.name;
        EXPECT_EQ(got.position, c.position) << c.name;
        EXPECT_EQ(got.hypothesis, c.hypothesis) << c.name;
        EXPECT_EQ(got.passedOver(), c.passedOver) << c.name;
        for (size_t i = 0; i < got.appended.size(); ++i) {
            EXPECT_EQ(got.appended[i].id, 7 + static_cast<int64_t>(i)) << c.name;
            EXPECT_TRUE(got.appended[i].words.empty()) << c.name;
        }
    }
}

// The window starts at 320,000 / 16,000 = 20 s, so 20 is added to both ends of each confirmed
// segment: 3.4 to 7.75 becomes 23.4 to 27.75. The confidence is carried over unchanged.
TEST(LiveLoop, ConfirmedSegmentsMoveToTheRecordingsTimeline) {
    auto got = confirm(result({seg(0, 3.2, "A", 0.9f), seg(3.4, 7.75, "B"), seg(8.1, 9.6, "C")}), 320000, 480000,
                       160000, false, 0);
    ASSERT_EQ(got.appended.size(), 2u);
    EXPECT_DOUBLE_EQ(got.appended[0].start, 20.0);
    EXPECT_DOUBLE_EQ(got.appended[0].end, 23.2);
    EXPECT_DOUBLE_EQ(got.appended[1].start, 23.4);
    EXPECT_DOUBLE_EQ(got.appended[1].end, 27.75);
    EXPECT_EQ(got.appended[0].confidence, 0.9f);
    EXPECT_EQ(got.appended[0].id, 0);
    EXPECT_EQ(got.appended[1].id, 1);
}

// The duration has to exceed 4 s, so exactly 4.0 gives nothing, and a result without segments
// gives nothing whatever its length. An empty language counts as none. What follows the first
// hyphen or underscore is cut off, so that pt-BR and zh_Hant_TW yield pt and zh.
TEST(LiveLoop, LanguageDetectionNeedsMoreThanFourSecondsWithSegments) {
    auto make = [](std::optional<std::string> language, double duration, bool segments) {
        stt::Transcript t;
        t.language = std::move(language);
        t.duration = duration;
        if (segments) t.segments.push_back(seg(0, 1, "x"));
        return t;
    };
    const struct {
        stt::Transcript t;
        std::optional<std::string> detected;
    } cases[] = {
        {make("de", 4.0, true), std::nullopt},
        {make("de", 4.01, false), std::nullopt},
        {make("", 9, true), std::nullopt},
        {make(std::nullopt, 9, true), std::nullopt},
        {make("de", 4.01, true), "de"},
        {make("pt-BR", 6, true), "pt"},
        {make("zh_Hant_TW", 6, true), "zh"},
    };
    for (const auto& c : cases) EXPECT_EQ(detectedLanguage(c.t), c.detected) << c.t.language.value_or("-");
}

// A size in brackets is removed together with the spaces before it, wherever it stands and as
// often as it occurs. It needs a number: "(MB)" alone stays part of the name.
TEST(LiveLoop, ModelNameLosesItsSizeSuffix) {
    const std::pair<const char*, const char*> cases[] = {
        {"Whisper Small (216 MB)", "Whisper Small"},
        {"Whisper Large v3 Turbo  (1624 MB)", "Whisper Large v3 Turbo"},
        {"On-device recogniser", "On-device recogniser"},
        {"Odd (MB)", "Odd (MB)"},
        {"Two (1 MB) parts (2 MB)", "Two parts"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(liveModelName(in), out) << in;
}

// Where the position passes over words, the gap to fill lies around them (half
// a second each side) and within their confirmed neighbours and the position.
TEST(LiveLoop, GapsLieAroundPassedOverWordsWithinTheirNeighbours) {
    const struct {
        const char* name;
        std::vector<stt::Segment> segments;
        int64_t from, n;
        bool final;
        // Sample spans on the recording's timeline. For words at 5 to 6 s with distant neighbours,
        // the half second on each side gives 4.5 to 6.5 s, or 72,000 to 104,000. Where a confirmed
        // neighbour is closer, its edge is the limit, and two padded spans that overlap become
        // one: 28.1 to 29.6 s and 28.7 to 29.9 s join and are cut at the position, 472,000.
        std::vector<Span> gaps;
        // Set when words were passed over but their neighbours leave no span to hear again. In the
        // case out of time order, the segment before ends at 5 s and the one after starts at 3 s,
        // so the limits cross.
        bool lost;
    } cases[] = {
        {"between confirmed neighbours",
         {seg(0, 2, "A"), seg(2, 4, "low", 0.2f), seg(4, 6, "B"), seg(8, 9, "C")},
         160000,
         160000,
         false,
         {{160000 + 32000, 160000 + 64000}},
         false},
        {"with room on both sides",
         {seg(0, 2, "A"), seg(5, 6, "low", 0.2f), seg(9, 10, "B"), seg(14, 15, "C")},
         0,
         256000,
         false,
         {{72000, 104000}},
         false},
        {"nothing kept in 12 s",
         {seg(1, 5, "low", 0.29f), seg(5, 8, "")},
         16000,
         192000,
         false,
         {{16000 + 8000, 16000 + 88000}},
         false},
        {"a full window's hypothesis, joined into one",
         {seg(28.6, 29.1, "one"), seg(29.2, 29.4, "two")},
         0,
         472000,
         false,
         {{449600, 472000}},
         false},
        {"the last of a final pass",
         {seg(0, 2, "kept"), seg(2.2, 3, "low", 0.29f)},
         48000,
         64000,
         true,
         {{48000 + 32000, 48000 + 56000}},
         false},
        {"two apart",
         {seg(0, 1, "x", 0.1f), seg(1, 2, "A"), seg(5, 6, "y", 0.1f)},
         0,
         160000,
         true,
         {{0, 16000}, {72000, 104000}},
         false},
        {"out of time order: no room",
         {seg(0, 5, "A"), seg(1, 2, "low", 0.1f), seg(3, 4, "B"), seg(8, 9, "C")},
         0,
         160000,
         false,
         {},
         true},
        {"none passed over",
         {seg(0, 2, "A"), seg(2, 4, "B"), seg(4.5, 5, "low", 0.2f)},
         0,
         160000,
         false,
         {},
         false},
    };
    for (const auto& c : cases) {
        auto got = confirm(result(c.segments), c.from, c.from + c.n, c.n, c.final, 0);
        EXPECT_EQ(got.gaps, c.gaps) << c.name;
        EXPECT_EQ(got.lost, c.lost) << c.name;
        // Passed-over words show up either as a gap or as lost, so passedOver() has to agree with
        // the two fields together.
        EXPECT_EQ(got.passedOver(), c.lost || !c.gaps.empty()) << c.name;
    }
}

// A gap is filled by the words whose middle lies in it, whatever their
// confidence, on the recording's timeline; the neighbours' words heard again in
// the margins are not repeated.
TEST(LiveLoop, GapsAreFilledByTheWordsInsideThemAndPutInPlace) {
    // Builds a segment of several words, with its times taken from the first and last. The list
    // must not be empty, and it is moved into the segment last because the times and the text are
    // read from it before that.
    auto words = [](std::vector<stt::Word> w, std::optional<float> confidence = std::nullopt) {
        stt::Segment s;
        s.start = w.front().start;
        s.end = w.back().end;
        s.confidence = confidence;
        for (const auto& x : w) s.text += (s.text.empty() ? "" : " ") + x.text;
        s.words = std::move(w);
        return s;
    };
    // The gap's audio starts at 10 s; the gap is 11 s to 13 s.
    const Span gap{176000, 208000};
    // A word's middle, shifted by the 10 s at which the audio starts, decides whether it belongs.
    // "lost" has its middle at 11.35 s and is taken; "before" at 10.55 s and "after" at 13.45 s
    // are left out. The blank segment lies inside the gap but adds no text.
    const auto filled =
        fill(result({words({{"before", 0.2, 0.9},
                            {"lost", 1.1, 1.6, 0.1f},
                            {"words", 1.7, 2.9, 0.2f},
                            {"after", 3.1, 3.8}}),
                     seg(2.2, 2.6, "whole", 0.05f), seg(3.2, 3.6, "outside"), seg(2.5, 2.8, " ")}),
             160000, gap);
    ASSERT_EQ(texts(filled), (std::vector<std::string>{"lost words", "whole"}));
    // The new segment spans the words taken and not the segment they came from: 10 + 1.1 to 10 +
    // 2.9. Its confidence is the mean of theirs, (0.1 + 0.2) / 2 = 0.15.
    EXPECT_DOUBLE_EQ(filled[0].start, 11.1);
    EXPECT_DOUBLE_EQ(filled[0].end, 12.9);
    EXPECT_FLOAT_EQ(*filled[0].confidence, 0.15f);
    EXPECT_TRUE(filled[0].words.empty());
    EXPECT_DOUBLE_EQ(filled[1].start, 12.2);

    // The starts are 0, 11.1, 12.2 and 13 s, which gives the order expected below. The ids are
    // then counted from 0, replacing the 99 that seg() gave to A and B.
    const auto all = merged({seg(0, 11, "A"), seg(13, 14, "B")}, filled);
    EXPECT_EQ(texts(all), (std::vector<std::string>{"A", "lost words", "whole", "B"}));
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, static_cast<int64_t>(i));

    // The neighbours' edge words, heard 0.2 s later and earlier by this pass
    // (their middles inside the gap), are not spliced in a second time; the
    // same word farther from its neighbour is a word of its own.
    const std::vector<stt::Segment> around = {seg(0, 11.0, "A word."), seg(13.1, 14, "Next B")};
    // "word" has its middle at 11.075 s and "next" at 12.975 s, so both pass the gap test and have
    // to be recognised as repeats of the neighbours' edge words. The match ignores case and
    // punctuation: "word" equals "word." and "next" equals "Next".
    const auto spliced = fill(result({words({{"word", 0.95, 1.2}, {"new", 1.3, 1.8}, {"stuff", 1.9, 2.7}}),
                                      words({{"next", 2.85, 3.1}})}),
                              160000, gap, around);
    EXPECT_EQ(texts(merged(around, spliced)), (std::vector<std::string>{"A word.", "new stuff", "Next B"}));
    // The second segment consisted of the repeated word alone, so it disappears instead of staying
    // behind empty.
    ASSERT_EQ(spliced.size(), 1u);
    // With the repeated word gone, the start moves to that of "new", 10 + 1.3 s.
    EXPECT_DOUBLE_EQ(spliced[0].start, 11.3);
    // Here "word" starts at 11.6 s, 0.6 s after its neighbour's end, so it is kept although the
    // text is the same.
    const auto again = fill(result({words({{"word", 1.6, 1.9}, {"again", 2.0, 2.4}})}), 160000, gap, around);
    EXPECT_EQ(texts(again), std::vector<std::string>{"word again"});
}
