/*
 * Checks how speaker turns are laid over a transcript. A span of time is matched to a turn by
 * overlap, or by distance where nothing overlaps; segments are then cut where the speaker of their
 * words changes, short interjections are folded into the segment before, and speakers and segments
 * are numbered afresh. The helpers build segments with or without word timings, because the two
 * kinds take their speaker differently: word by word, or once for the whole span.
 */
#include <gtest/gtest.h>

#include "stt/speaker_assigner.h"

using namespace quorilo::stt;

namespace {

Word w(std::string text, double start, double end) { return Word{std::move(text), start, end}; }

// Needs at least one word, since the segment's times come from the first and last. The texts are
// collected before the words are moved into the segment.
Segment segment(int64_t id, std::vector<Word> words, std::optional<float> confidence = std::nullopt) {
    Segment s;
    s.id = id;
    s.start = words.front().start;
    s.end = words.back().end;
    std::vector<std::string> texts;
    for (auto& x : words) texts.push_back(x.text);
    s.text = SpeakerAssigner::joinWords(texts);
    s.words = std::move(words);
    s.confidence = confidence;
    return s;
}

Segment bare(int64_t id, double start, double end, std::string text) {
    Segment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    return s;
}

Transcript transcriptOf(std::vector<Segment> segments) {
    Transcript t;
    t.segments = std::move(segments);
    t.engineId = "fake";
    t.language = "en";
    t.duration = 30;
    return t;
}

}  // namespace

TEST(SpeakerAssigner, ChoosesTheSpeakerOfASpan) {
    const std::vector<SpeakerTurn> two = {{1, 0.0, 1.5}, {2, 1.5, 3.0}};
    const std::vector<SpeakerTurn> gap = {{1, 0.0, 1.0}, {2, 3.0, 4.0}};
    struct Case {
        const char* what;
        double start, end;
        // A reference, so the turn lists must outlive the cases that point to them.
        const std::vector<SpeakerTurn>& turns;
        std::optional<int64_t> expected;
    };
    const std::vector<SpeakerTurn> none;
    const std::vector<SpeakerTurn> one = {{5, 10, 11}};
    // In the first case turn 1 overlaps by 1.5 - 1.1 = 0.4 and turn 2 by 2.1 - 1.5 = 0.6, so 2
    // wins. The ties use values with an exact binary form: 1.25 to 1.75 gives 0.25 on both sides,
    // and 1.5 to 2.5 lies 0.5 from either turn.
    const Case cases[] = {
        {"larger overlap wins", 1.1, 2.1, two, 2},
        {"equal overlap: earlier turn", 1.25, 1.75, two, 1},
        {"touching only: nearest", 3.0, 3.5, two, 2},
        {"gap nearer the first", 1.2, 1.6, gap, 1},
        {"gap nearer the second", 2.4, 2.8, gap, 2},
        {"gap midway: earlier turn", 1.5, 2.5, gap, 1},
        {"no turns", 0, 1, none, std::nullopt},
        {"a single turn far away", 0, 1, one, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(SpeakerAssigner::speaker(c.start, c.end, c.turns), c.expected) << c.what;
}

// Two styles of word text are told apart by leading blanks. If a word brings its own, the texts
// are concatenated as they are; otherwise a blank is put between them. Blanks at the ends of the
// result are trimmed in both styles.
TEST(SpeakerAssigner, JoinsWordTexts) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SpeakerAssigner::joinWords(V{" Hello", " world "}), "Hello world");
    EXPECT_EQ(SpeakerAssigner::joinWords(V{"Hello", "world"}), "Hello world");
    EXPECT_EQ(SpeakerAssigner::joinWords(V{" Hello", "\n"}), "Hello\n");  // line breaks stay
    EXPECT_EQ(SpeakerAssigner::joinWords(V{"\tHello", "x"}), "\tHello x");  // only U+0020 counts as a leading blank
    EXPECT_EQ(SpeakerAssigner::joinWords(V{}), "");
    // Scripts without blanks between words: a blank only where a word brings one.
    EXPECT_EQ(SpeakerAssigner::joinWords(V{"我们", "今天", "讨论", "项目", " 大家", "都", "同意"}),
              "我们今天讨论项目 大家都同意");
    EXPECT_EQ(SpeakerAssigner::joinWords(V{" สวัสดี", "ครับ", " วันนี้", "เรา"}), "สวัสดีครับ วันนี้เรา");
    EXPECT_EQ(SpeakerAssigner::joinWords(V{"วันนี้", "เรา", "จะ"}), "วันนี้เราจะ");
    // Neither word brings a blank, but one of them is in a script that uses blanks, so one is
    // inserted here, unlike between two Chinese or two Thai words.
    EXPECT_EQ(SpeakerAssigner::joinWords(V{"项目", "plan"}), "项目 plan");
}

// With no turns nothing is renumbered either: the segment keeps id 4, and speaker 9 keeps both its
// id and its name.
TEST(SpeakerAssigner, NoTurnsLeavesTheTranscriptAlone) {
    Transcript t = transcriptOf({segment(4, {w("a", 0, 1)})});
    t.speakers = {Speaker(9, "Old")};
    t.segments[0].speakerId = 9;
    EXPECT_EQ(SpeakerAssigner::assign({}, t), t);
}

// Speakers are renumbered by first appearance; a segment is cut where the speaker
// changes, keeping its confidence; everything else passes through.
TEST(SpeakerAssigner, SplitsAtSpeakerChangesAndRenumbers) {
    Transcript t = transcriptOf({segment(0,
                                         {w("one", 0.0, 0.5), w("two", 0.5, 1.0), w("three", 1.2, 1.8),
                                          w("four", 1.8, 2.4), w("five", 2.4, 3.0)},
                                         0.7f)});
    t.metrics = TranscriptionMetrics{1, 2, 30, {}};
    const std::vector<SpeakerTurn> turns = {{3, 1.1, 3.0}, {7, 0.0, 1.1}};  // unsorted on purpose
    Transcript out = SpeakerAssigner::assign(turns, t);

    ASSERT_EQ(out.segments.size(), 2u);
    const Segment& a = out.segments[0];
    const Segment& b = out.segments[1];
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(b.id, 1);
    EXPECT_EQ(a.text, "one two");
    EXPECT_EQ(b.text, "three four five");
    EXPECT_EQ(a.speakerId, 0);  // 7 spoke first
    EXPECT_EQ(b.speakerId, 1);
    // The cut takes its times from the words, not from the turns: the speakers change at 1.1, but
    // the first part ends with "two" at 1.0 and the second starts with "three" at 1.2.
    EXPECT_DOUBLE_EQ(a.start, 0.0);
    EXPECT_DOUBLE_EQ(a.end, 1.0);
    EXPECT_DOUBLE_EQ(b.start, 1.2);
    EXPECT_DOUBLE_EQ(b.end, 3.0);
    EXPECT_EQ(a.confidence, 0.7f);
    EXPECT_EQ(b.confidence, 0.7f);
    for (const Word& x : b.words) EXPECT_EQ(x.speakerId, 1);
    // Names follow the new ids, one higher than each, so the turns' own ids 7 and 3 leave no
    // trace.
    EXPECT_EQ(out.speakers, (std::vector<Speaker>{Speaker(0, "Speaker 1"), Speaker(1, "Speaker 2")}));
    EXPECT_EQ(out.metrics, t.metrics);
    EXPECT_EQ(out.language, t.language);
    EXPECT_EQ(out.engineId, t.engineId);
}

// A one-word interjection by another speaker, close behind a segment, folds into it
// unless it is too late, too long or by the same speaker.
TEST(SpeakerAssigner, FoldsShortBlips) {
    struct Case {
        const char* what;
        double blipStart, blipEnd;
        bool blipSameSpeaker;
        size_t segments;
    };
    // The segment before ends at 2.0. The folded blip starts 0.1 later and lasts 0.5; the second
    // case starts 0.3125 later, and the third lasts 2.9375 - 2.125 = 0.8125.
    const Case cases[] = {
        {"folded", 2.1, 2.6, false, 1},
        // (just past the limits: 0.3 and 0.8 have no exact binary form)
        {"0.3 s after: kept", 2.3125, 2.8, false, 2},
        {"0.8 s long: kept", 2.125, 2.9375, false, 2},
        {"same speaker: kept", 2.1, 2.6, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Transcript t = transcriptOf({segment(0, {w("hello", 0, 1), w("there", 1, 2)}),
                                     segment(1, {w("yes", c.blipStart, c.blipEnd)})});
        std::vector<SpeakerTurn> turns = {{0, 0, 2.05}};
        // Without this second turn the blip overlaps nothing, and the one turn left is the
        // nearest, so both segments get the same speaker.
        if (!c.blipSameSpeaker) turns.push_back({1, 2.05, 5});
        Transcript out = SpeakerAssigner::assign(turns, t);
        ASSERT_EQ(out.segments.size(), c.segments);
        if (c.segments == 1) {
            const Segment& s = out.segments[0];
            EXPECT_EQ(s.text, "hello there yes");
            EXPECT_DOUBLE_EQ(s.end, c.blipEnd);
            // The folded word takes over the speaker of its new segment, which is why the
            // interjecting speaker is gone from the list as well.
            EXPECT_EQ(s.words.back().speakerId, s.speakerId);
            EXPECT_EQ(out.speakers.size(), 1u);
        } else {
            EXPECT_EQ(out.segments[1].id, 1);
            EXPECT_EQ(out.segments[1].speakerId, c.blipSameSpeaker ? 0 : 1);
        }
    }
}

// Without words there is nowhere to cut, so each segment gets one speaker for its whole span. "
// Ok" starts 0.1 after its neighbour and lasts 0.4, within both limits for folding.
TEST(SpeakerAssigner, SegmentsWithoutWords) {
    Transcript t = transcriptOf({bare(5, 0, 3, " First part."), bare(9, 3.1, 3.5, " Ok"), bare(11, 4, 8, "Later.")});
    const std::vector<SpeakerTurn> turns = {{10, 0, 3.05}, {20, 3.05, 3.8}, {30, 3.8, 9}};
    Transcript out = SpeakerAssigner::assign(turns, t);
    ASSERT_EQ(out.segments.size(), 2u);
    // The blip's text follows its neighbour's; the others keep text and times.
    EXPECT_EQ(out.segments[0].text, "First part. Ok");
    EXPECT_DOUBLE_EQ(out.segments[0].end, 3.5);
    EXPECT_EQ(out.segments[0].speakerId, 0);
    EXPECT_EQ(out.segments[1].text, "Later.");
    EXPECT_EQ(out.segments[1].id, 1);
    EXPECT_EQ(out.segments[1].speakerId, 1);  // 20 vanished with the blip: 30 becomes 1
    EXPECT_EQ(out.speakers.size(), 2u);
}

// Ids run 0..n-1 however segments were cut and merged.
TEST(SpeakerAssigner, SegmentIdsHaveNoGaps) {
    std::vector<Segment> segments;
    for (int i = 0; i < 6; ++i)
        segments.push_back(segment(100 + i, {w("a", i * 2.0, i * 2.0 + 0.9), w("b", i * 2.0 + 1.0, i * 2.0 + 1.9)}));
    std::vector<SpeakerTurn> turns;
    // Each word lies in a one-second turn of its own, and neighbouring turns never share a
    // speaker, so every one of the six segments is cut between its two words.
    for (int i = 0; i < 12; ++i) turns.push_back({i % 3, i * 1.0, i * 1.0 + 1.0});
    Transcript out = SpeakerAssigner::assign(turns, transcriptOf(segments));
    for (size_t i = 0; i < out.segments.size(); ++i) EXPECT_EQ(out.segments[i].id, int64_t(i));
    EXPECT_GT(out.segments.size(), 1u);
}
