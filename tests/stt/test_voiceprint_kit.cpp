// The diarisation kit on synthetic conversations: speaker counts found without a
// hint, error rates against the known turns, and a given count honoured.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "stt/engines/voiceprint_kit.h"
#include "support/conversation_fixture.h"

namespace quorilo::stt::voiceprint {
namespace {

using test::Conversation;

void expectWellFormed(const std::vector<SpeakerTurn>& turns) {
    for (size_t i = 0; i < turns.size(); ++i) {
        EXPECT_LT(turns[i].start, turns[i].end) << "turn " << i;
        if (i > 0) {
            EXPECT_LE(turns[i - 1].end, turns[i].start) << "turns " << i - 1 << " and " << i << " overlap";
        }
    }
}

void printTurns(const char* what, const std::vector<SpeakerTurn>& turns) {
    std::printf("%s:", what);
    for (const auto& t : turns) std::printf(" [%lld %.2f-%.2f]", static_cast<long long>(t.speaker), t.start, t.end);
    std::printf("\n");
}

struct CountCase {
    const char* name;
    std::vector<test::ConversationLine> (*script)();
    double maxRate;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class VoiceprintKitConversation : public ::testing::TestWithParam<CountCase> {};

TEST_P(VoiceprintKitConversation, FindsTheSpeakersWithoutAHint) {
    ASSERT_TRUE(test::conversationToolsAvailable());
    const auto& c = GetParam();
    const Conversation conv = test::makeConversation(c.name, c.script());
    VoiceprintKit kit;
    const auto turns = kit.diarize(conv.samples, std::nullopt);
    printTurns("reference", conv.reference);
    printTurns("found", turns);
    expectWellFormed(turns);
    const auto error = test::diarizationError(conv.reference, turns);
    std::printf("%s: DER %.1f %% (missed %.2f s, false alarm %.2f s, confusion %.2f s of %.2f s)\n", c.name,
                100 * error.rate(), error.missed, error.falseAlarm, error.confusion, error.scoredSpeech);
    EXPECT_EQ(test::distinctSpeakers(turns), conv.speakerCount);
    EXPECT_LT(error.rate(), c.maxRate);
}

std::vector<test::ConversationLine> twoMaleVoices() {
    return test::swapVoices(test::twoVoiceScript(), {{"flite:slt", "flite:awb"}});
}
std::vector<test::ConversationLine> twoEspeakVoices() {
    return test::swapVoices(test::twoVoiceScript(), {{"flite:slt", "espeak:en-us+f3"}, {"flite:rms", "espeak:en+m1"}});
}
// Turns that follow each other with no pause: the change must be found inside
// one stretch of speech.
std::vector<test::ConversationLine> twoVoicesBackToBack() {
    auto lines = test::twoVoiceScript();
    for (auto& line : lines) line.pauseAfter = 0.05;
    return lines;
}
std::vector<test::ConversationLine> oneFestivalVoice() {
    return test::swapVoices(test::oneVoiceScript(), {{"flite:rms", "festival:kal_diphone"}});
}

// One voice must not be split by its own variation; two similar male voices and
// two espeak-ng variants must still be told apart.
INSTANTIATE_TEST_SUITE_P(Scripts, VoiceprintKitConversation,
                         ::testing::Values(CountCase{"one_voice", test::oneVoiceScript, 0.10},
                                           CountCase{"one_festival_voice", oneFestivalVoice, 0.10},
                                           CountCase{"two_voices", test::twoVoiceScript, 0.15},
                                           CountCase{"two_male_voices", twoMaleVoices, 0.15},
                                           CountCase{"two_voices_back_to_back", twoVoicesBackToBack, 0.15},
                                           CountCase{"two_espeak_voices", twoEspeakVoices, 0.15},
                                           CountCase{"three_voices", test::threeVoiceScript, 0.20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorilo::stt::voiceprint
