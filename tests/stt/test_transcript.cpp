/*
 * Checks the transcript type itself: the text and speaker names derived from it, the ratios in its
 * metrics, and its JSON form in both directions. Reading is strict about required keys, types and
 * ranges but lenient about unknown keys, while writing omits absent values and refuses numbers
 * that JSON cannot express. Several tests encode and decode again, and compare the whole
 * transcript.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stt/json_util.h"
#include "stt/transcript.h"

using namespace quorilo::stt;

namespace {
Segment seg(int64_t id, std::string text) {
    Segment s;
    s.id = id;
    s.text = std::move(text);
    return s;
}
}  // namespace

TEST(Transcript, TextTrimsAndSkipsEmptySegments) {
    Transcript t;
    EXPECT_EQ(t.text(), "");
    EXPECT_FALSE(t.hasWordTimings());
    // Each segment is trimmed, the empty ones are dropped and the rest joined with one blank. The
    // last one holds nothing but white space, with U+00A0 counted as such.
    t.segments = {seg(0, " Hello "), seg(1, ""), seg(2, "\nworld"), seg(3, " \n\t\u00a0 ")};
    EXPECT_EQ(t.text(), "Hello world");
    // One word in one segment is enough for the transcript to count as having word timings.
    t.segments[2].words.push_back(Word{"world", 1, 2});
    EXPECT_TRUE(t.hasWordTimings());
}

TEST(Transcript, SpeakerNames) {
    Transcript t;
    EXPECT_EQ(t.speakerName(std::nullopt), std::nullopt);
    // An id without an entry gets a name made from the id plus one; where two entries share an id,
    // the first wins.
    EXPECT_EQ(t.speakerName(2), "Speaker 3");
    t.speakers = {Speaker(2, "Host"), Speaker(2, "Other")};
    EXPECT_EQ(t.speakerName(2), "Host");
    EXPECT_EQ(Speaker(4).name, "Speaker 5");
    // The largest id has no successor: no name instead of overflow.
    EXPECT_EQ(t.speakerName(std::numeric_limits<int64_t>::max()), std::nullopt);
    t.segments = {seg(0, "a")};
    // Renaming an unknown id adds an entry and leaves the segments as they are.
    t.renameSpeaker(7, "Bo");
    ASSERT_EQ(t.speakers.size(), 3u);
    EXPECT_EQ(t.speakers.back(), Speaker(7, "Bo"));
    EXPECT_EQ(t.segments[0].speakerId, std::nullopt);
}

TEST(Transcript, MetricsRatios) {
    // A zero or NaN divisor gives 0 instead of infinity or NaN. The two ratios are inverses: 6 /
    // 30 = 0.2 and 30 / 6 = 5.
    EXPECT_EQ((TranscriptionMetrics{0, 1, 0, {}}).rtf(), 0);
    EXPECT_EQ((TranscriptionMetrics{0, 0, 3, {}}).speedFactor(), 0);
    EXPECT_EQ((TranscriptionMetrics{0, 1, NAN, {}}).rtf(), 0);
    TranscriptionMetrics m{0, 6, 30, {}};
    EXPECT_DOUBLE_EQ(m.rtf(), 0.2);
    EXPECT_DOUBLE_EQ(m.speedFactor(), 5);
}

TEST(TranscriptJson, OptionalKeysAreOmittedAndRoundTrip) {
    Transcript t;
    t.engineId = "x";
    t.duration = 1.5;
    auto j = toJson(t);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    // Language, model and metrics are unset and leave no key, whereas the empty lists are still
    // written.
    EXPECT_EQ(keys, (std::vector<std::string>{"duration", "engineId", "segments", "speakers"}));
    EXPECT_EQ(toJson(Word{"a", 0, 1}).size(), 3u);

    Segment s = seg(0, "hi");
    s.words = {Word{"hi", 0.25, 0.5, 0.75f, 1}};
    s.speakerId = 1;
    s.confidence = 0.5f;
    t.segments = {s};
    t.language = "en";
    t.modelId = "m";
    t.speakers = {Speaker(1)};
    t.metrics = TranscriptionMetrics{1, 2, 3, 0.5};
    EXPECT_EQ(decodeTranscript(encodeTranscript(t)), t);
}

TEST(TranscriptJson, StrictReading) {
    // An id written as 3.0 is accepted because it is whole, null in an optional key reads as
    // absent, and the unknown key is ignored.
    const std::string ok = R"({"segments":[{"id":3.0,"start":0,"end":1,"text":"a","words":[],"speakerId":null}],
        "duration":1,"speakers":[],"engineId":"e","metrics":null,"extra":1})";
    Transcript t = decodeTranscript(ok);
    EXPECT_EQ(t.segments.at(0).id, 3);
    EXPECT_EQ(t.metrics, std::nullopt);
    // The stored ratio of 9 is ignored; it is worked out again as 1 / 1.
    EXPECT_EQ(decodeTranscript(R"({"segments":[],"duration":1,"speakers":[],"engineId":"e",
        "metrics":{"loadTime":0,"processingTime":1,"audioDuration":1,"rtf":9}})").metrics->rtf(), 1);

    // After the malformed text come a missing "words", a missing speaker name, a number given as a
    // string, a fractional id, an id beyond the signed 64-bit range, and null in a required key.
    const char* bad[] = {
        "not json",
        R"({"segments":[{"id":0,"start":0,"end":1,"text":"a"}],"duration":1,"speakers":[],"engineId":"e"})",
        R"({"segments":[],"duration":1,"speakers":[{"id":0}],"engineId":"e"})",
        R"({"segments":[],"duration":"1","speakers":[],"engineId":"e"})",
        R"({"segments":[{"id":0.5,"start":0,"end":1,"text":"a","words":[]}],"duration":1,"speakers":[],"engineId":"e"})",
        R"({"segments":[],"duration":1,"speakers":[{"id":18446744073709551615,"name":"x"}],"engineId":"e"})",
        R"({"segments":[],"duration":null,"speakers":[],"engineId":"e"})",
        // beyond what a 32-bit confidence can hold
        R"({"segments":[{"id":0,"start":0,"end":1,"text":"a","words":[],"confidence":1e300}],"duration":1,"speakers":[],"engineId":"e"})",
    };
    for (const char* text : bad) EXPECT_THROW(decodeTranscript(text), json::DecodeError) << text;
}

TEST(TranscriptJson, ConfidencesAreWrittenInTheirShortestForm) {
    Transcript t;
    t.segments = {seg(0, "a")};
    t.segments[0].confidence = 0.1f;
    t.segments[0].words = {Word{"a", 0, 1, 0.93f}};
    const std::string text = encodeTranscript(t);
    // Widened to double, 0.1f would print as 0.10000000149011612. The comma in the search text
    // makes sure that no further digits follow.
    EXPECT_NE(text.find("\"confidence\":0.1,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"confidence\":0.93,"), std::string::npos) << text;
    EXPECT_EQ(decodeTranscript(text), t);
}

TEST(TranscriptJson, NonFiniteValuesAreRefused) {
    Transcript t;
    t.duration = std::numeric_limits<double>::infinity();
    EXPECT_THROW(encodeTranscript(t), json::EncodeError);
    // Made finite again, so the next refusal can come only from the confidence.
    t.duration = 1;
    t.segments = {seg(0, "a")};
    t.segments[0].confidence = NAN;
    EXPECT_THROW(encodeTranscript(t), json::EncodeError);
}
