// The rule-based AI tasks on what the built-in recogniser really writes: words
// without punctuation, one segment per stretch of speech.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "stt/audio_loader.h"
#include "stt/engines/apple_speech_engine.h"
#include "study/ai_service.h"
#include "study/study_text.h"
#include "support/audio_fixtures.h"
#include "support/word_error_rate.h"

using namespace quorilo::study;
using namespace quorilo::test;

namespace {

const std::vector<std::string> kMeeting = {
    "Good morning everyone and welcome to the weekly planning meeting.",
    "The new office opens in the spring.",
    "We need to send the budget report to finance by Friday.",
    "The weather has been cold all week.",
    "You should call the customer about the late delivery.",
    "Thanks everyone for coming today.",
};

// Recognised once for every test of this file: the sentences in one voice
// with a clear pause between them.
const quorilo::stt::Transcript& recognisedMeeting() {
    static const quorilo::stt::Transcript transcript = [] {
        std::vector<std::filesystem::path> parts;
        std::string all;
        for (const auto& s : kMeeting) {
            parts.push_back(speechWAV(s, Voice::slt));
            parts.push_back(silenceWAV(1.0));
            all += s;
        }
        // The fixture cache goes by name: the name follows the words.
        const std::string name = "meeting-" + std::to_string(std::hash<std::string>{}(all)) + ".wav";
        quorilo::stt::AppleSpeechEngine engine("en");
        engine.prepare();
        return engine.transcribe(quorilo::stt::AudioLoader::loadSamples(concatenated(name, parts)), {});
    }();
    return transcript;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

TEST(AIRecognisedSpeech, ActionItemsAreTheTwoActionSentences) {
    const auto& t = recognisedMeeting();
    ASSERT_GE(t.segments.size(), 4u) << t.text();
    const auto items = lines(AIService::extractive(AITask::action_items, t, std::nullopt));
    ASSERT_EQ(items.size(), 2u) << t.text();
    EXPECT_LT(wordErrorRate(kMeeting[2], items[0]), 0.4) << items[0];
    EXPECT_LT(wordErrorRate(kMeeting[4], items[1]), 0.4) << items[1];
}

TEST(AIRecognisedSpeech, SummaryHeadsAreContentWords) {
    const auto& t = recognisedMeeting();
    const auto summary = lines(AIService::extractive(AITask::summary, t, std::nullopt));
    ASSERT_FALSE(summary.empty());
    for (const auto& line : summary) {
        const auto colon = line.find(": ");
        ASSERT_NE(colon, std::string::npos) << line;
        // "• Budget · Report": every word of the head is a word with content.
        for (const auto& word : StudyText::tokens(line.substr(0, colon)))
            EXPECT_TRUE(StudyText::isContentWord(word)) << "head word \"" << word << "\" in: " << line;
    }
}
