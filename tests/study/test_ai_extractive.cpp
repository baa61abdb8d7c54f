/*
 * Checks the answers AIService builds from the transcript alone, plus the names and labels of the
 * AI tasks. Each test makes a small transcript, passes it with a task and an optional question to
 * AIService::extractive(), and compares the returned text. Segments from segs() start 5 s apart,
 * which is where the times in the expected answers come from. Tasks with nothing to offer are
 * expected to throw AIService::Failure, except the summary of an empty transcript, which is an
 * empty text.
 */
#include <gtest/gtest.h>

#include "study/ai_service.h"
#include "study/localization_seam.h"
#include "study_fixtures.h"

using namespace quorilo::study;
using quorilo::stt::Transcript;
using quorilo::study::testing::seg;
using quorilo::study::testing::segs;

namespace {
Transcript transcriptOf(std::vector<quorilo::stt::Segment> segments) {
    Transcript t;
    t.segments = std::move(segments);
    return t;
}
}  // namespace

// The raw values must survive a round trip and match exactly: a capital letter, a hyphen for the
// underscore or a trailing space gives no task.
TEST(AITasks, ValuesLabelsAndOrder) {
    std::vector<std::string> raws;
    for (AITask t : kAllAITasks) raws.push_back(rawValue(t));
    EXPECT_EQ(raws, (std::vector<std::string>{"summary", "action_items", "study_guide", "flashcards", "polish",
                                              "translate", "qa"}));
    for (AITask t : kAllAITasks) EXPECT_EQ(aiTaskFromRaw(rawValue(t)), t);
    for (const char* bad : {"Summary", "action-items", "QA", "", "qa "}) EXPECT_EQ(aiTaskFromRaw(bad), std::nullopt);
    EXPECT_EQ(labelKey(AITask::summary), "ai_summary");
    EXPECT_EQ(labelKey(AITask::study_guide), "st_ai_study_guide");
    EXPECT_EQ(labelKey(AITask::flashcards), "st_ai_flashcards");
    EXPECT_EQ(labelKey(AITask::qa), "ai_ask");
    EXPECT_EQ(AIService::Failure::needTranscript().key(), "ai_need_transcript");
    EXPECT_EQ(AIService::Failure::unavailable().key(), "ai_unavailable");
}

// Times are cut to whole seconds, not rounded: 3599999 ms stays 59:59. Hours appear only when
// needed, so 3725000 ms, or 3725 s, is 1:02:05. Negative times show as 0:00.
TEST(AIExtractive, Clock) {
    for (const auto& [ms, want] : std::vector<std::pair<int64_t, std::string>>{
             {0, "0:00"}, {65000, "1:05"}, {3725000, "1:02:05"}, {-5000, "0:00"}, {-999, "0:00"},
             {3599999, "59:59"}, {36000000, "10:00:00"}}) {
        EXPECT_EQ(AIService::clock(ms), want) << ms;
    }
}

TEST(AIExtractive, SummaryAndStudyGuide) {
    // No bullets of 25 characters: the section's only bullet is its first sentence.
    const Transcript shortOne = transcriptOf({seg(0, 65, 66, "Photosynthesis happens in chloroplasts.")});
    EXPECT_EQ(AIService::extractive(AITask::summary, shortOne, std::nullopt),
              "\u2022 Photosynthesis \u00B7 Chloroplasts: Photosynthesis happens in chloroplasts.");
    EXPECT_EQ(AIService::extractive(AITask::summary, transcriptOf({}), std::nullopt), "");

    // Headed with the start time; no terms, no pairs: ends after the last bullet line.
    const Transcript late = transcriptOf({seg(0, 3725, 3726, "Photosynthesis happens in chloroplasts.")});
    EXPECT_EQ(AIService::extractive(AITask::study_guide, late, std::nullopt),
              "1. Photosynthesis \u00B7 Chloroplasts (1:02:05)\n   \u2022 Photosynthesis happens in chloroplasts.\n");

    const Transcript full = transcriptOf(segs({"Osmosis is the movement of water through a membrane.",
                                               "What is osmosis?", "It moves water across the membrane."}));
    // Only the parts around the headings are compared. The headings come from text::raw(), so the
    // test does not depend on their wording, and ends_with() shows that the questions come last.
    const std::string guide = AIService::extractive(AITask::study_guide, full, std::nullopt);
    EXPECT_NE(guide.find("\n" + text::raw("st_tab_terms") + "\n\u2022 Osmosis: The movement of water through a membrane"),
              std::string::npos)
        << guide;
    EXPECT_TRUE(guide.ends_with("\n\n" + text::raw("st_tab_qa") +
                                "\nQ: What is osmosis?\nA: It moves water across the membrane."))
        << guide;
}

// Hesitations are the most frequent words of much real speech; a head is
// never one of them.
TEST(AIExtractive, SummaryHeadsAreNeverFillers) {
    // "ah" occurs seven times and "budget" three times, so a head picked by plain frequency would
    // be the hesitation.
    const Transcript t = transcriptOf(segs({"ah the budget ah is late ah", "oh ah hmm the budget review ah",
                                            "er ah the budget meeting is hmm on friday ah"}));
    const std::string summary = AIService::extractive(AITask::summary, t, std::nullopt);
    EXPECT_TRUE(summary.starts_with("\u2022 Budget")) << summary;
}

// "will" marks an action but "willing" does not, so words are matched whole. The meeting and 17
// homework lines make 18 candidates, and the limit of 15 keeps the meeting and homework 0 to 13.
TEST(AIExtractive, ActionItems) {
    std::vector<std::string> texts = {"We will meet at 3.", "I am willing to help.", "Nothing to see here."};
    for (int i = 0; i < 17; ++i) texts.push_back("Homework number " + std::to_string(i) + " is due.");
    const std::string out = AIService::extractive(AITask::action_items, transcriptOf(segs(texts)), std::nullopt);
    EXPECT_TRUE(out.starts_with("\u2610 We will meet at 3.\n\u2610 Homework number 0 is due.")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 14);  // 15 lines
    EXPECT_TRUE(out.ends_with("Homework number 13 is due."));
    // With no action found the call throws instead of returning an empty list.
    EXPECT_THROW(AIService::extractive(AITask::action_items, transcriptOf(segs({"I am willing."})), std::nullopt),
                 AIService::Failure);
}

TEST(AIExtractive, Polish) {
    Transcript one = transcriptOf({seg(0, 0, 1, "so um okay, the point is simple.", 0), seg(1, 1, 2, "Yes it is.", 0)});
    one.speakers = {quorilo::stt::Speaker(0)};
    // With a single speaker the opening fillers go, the sentence gets a new capital, and the
    // segments join into one paragraph without a label.
    EXPECT_EQ(AIService::extractive(AITask::polish, one, std::nullopt), "The point is simple. Yes it is.");

    Transcript two = transcriptOf({seg(0, 0, 1, "Well, hello.", 0), seg(1, 1, 2, "Um, uh.", 1), seg(2, 2, 3, "no speaker")});
    two.speakers = {quorilo::stt::Speaker(0, "Ann"), quorilo::stt::Speaker(1)};
    // With two speakers each turn is labelled by name, or by id plus one when unnamed, so id 1
    // reads "Speaker 2". A turn made only of fillers keeps its label with no text, and a segment
    // without a speaker gets no label.
    EXPECT_EQ(AIService::extractive(AITask::polish, two, std::nullopt), "Ann: Hello.\n\nSpeaker 2: \n\nNo speaker");
}

TEST(AIExtractive, AnswersFromTheBestSentences) {
    // Scores 1, 3, 3, 2: the second, third and fourth, in time order.
    const Transcript t = transcriptOf(segs({"Glucose is sweet.", "Photosynthesis uses sunlight and chlorophyll.",
                                            "Chlorophyll absorbs sunlight for photosynthesis.",
                                            "Sunlight makes glucose."}));
    EXPECT_EQ(AIService::extractive(AITask::qa, t,
                                    std::string("  Explain photosynthesis chlorophyll sunlight glucose\t")),
              "[0:05] Photosynthesis uses sunlight and chlorophyll.\n[0:10] Chlorophyll absorbs sunlight for "
              "photosynthesis.\n[0:15] Sunlight makes glucose.");
    // All equal scores: the first three.
    const Transcript eq = transcriptOf(segs({"Cats purr.", "Cats purr loudly.", "Cats purr softly.", "Cats purr again."}));
    // The fourth sentence starts at 0:15, so ending with the one at 0:10 shows that a tie is
    // settled by time and cut at three.
    const std::string out = AIService::extractive(AITask::qa, eq, std::string("Why do cats purr?"));
    EXPECT_TRUE(out.ends_with("[0:10] Cats purr softly.")) << out;
    // A missing question, a blank one and one that matches no sentence all throw, so no unrelated
    // sentence is offered as an answer.
    for (const std::optional<std::string>& q : {std::optional<std::string>(), std::optional<std::string>(" \t "),
                                                std::optional<std::string>("Zebras?")}) {
        EXPECT_THROW(AIService::extractive(AITask::qa, t, q), AIService::Failure);
    }
    // Translation and flashcards cannot be answered by this path, whatever the transcript holds.
    EXPECT_THROW(AIService::extractive(AITask::translate, t, std::string("de")), AIService::Failure);
    EXPECT_THROW(AIService::extractive(AITask::flashcards, t, std::nullopt), AIService::Failure);
}
