// End to end: the pipeline with the real PocketSphinx recogniser and the
// on-device diarizer on a two-voice conversation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "stt/audio_loader.h"
#include "stt/engines/apple_speech_engine.h"
#include "stt/engines/voiceprint_diarizer.h"
#include "stt/stt_pipeline.h"
#include "support/conversation_fixture.h"
#include "support/test_env.h"

namespace quorilo::stt {
namespace {

// The reference speaker (numbered by first appearance) whose turn covers a time.
int64_t referenceSpeakerAt(const std::vector<SpeakerTurn>& reference, double time) {
    int64_t best = -1;
    double bestDistance = 1e9;
    for (const auto& t : reference) {
        const double d = time < t.start ? t.start - time : time > t.end ? time - t.end : 0;
        if (d < bestDistance) {
            bestDistance = d;
            best = t.speaker;
        }
    }
    return best;
}

TEST(VoiceprintPipeline, TwoVoicesBecomeSpeakerOneAndTwoInOrderOfAppearance) {
    ASSERT_TRUE(test::conversationToolsAvailable());
    const auto conv = test::makeConversation("two_voices", test::twoVoiceScript());
    test::ScratchDir dir;
    AppleSpeechEngine engine("en");
    VoiceprintDiarizer diarizer(ModelStore(dir / "Models"));
    std::vector<STTProgress::Phase> phases;
    const Transcript t = STTPipeline::transcribe(conv.wav, engine, STTOptions{.language = "en"}, &diarizer, {},
                                                 [&](const STTProgress& p) { phases.push_back(p.phase); });

    ASSERT_EQ(t.speakers.size(), 2u);
    EXPECT_EQ(t.speakers[0].id, 0);
    EXPECT_EQ(t.speakers[0].name, "Speaker 1");
    EXPECT_EQ(t.speakers[1].id, 1);
    EXPECT_EQ(t.speakers[1].name, "Speaker 2");
    ASSERT_FALSE(t.segments.empty());
    EXPECT_EQ(t.segments.front().speakerId, 0) << "the first voice heard is Speaker 1";
    EXPECT_TRUE(t.metrics && t.metrics->diarizationTime);
    EXPECT_NE(std::find(phases.begin(), phases.end(), STTProgress::Phase::diarizing), phases.end());

    // Nearly every word carries the speaker of the line it was spoken in; the
    // words lie within the recording, in order.
    size_t words = 0, right = 0;
    double previous = 0;
    for (const auto& segment : t.segments)
        for (const auto& word : segment.words) {
            ++words;
            EXPECT_GE(word.start, previous - 1e-9) << word.text;
            EXPECT_LE(word.end, conv.duration() + 0.05) << word.text;
            previous = word.start;
            if (word.speakerId && *word.speakerId == referenceSpeakerAt(conv.reference, 0.5 * (word.start + word.end)))
                ++right;
        }
    std::printf("%zu of %zu words carry their line's speaker; %zu segments\n", right, words, t.segments.size());
    ASSERT_GT(words, 20u);
    EXPECT_GE(double(right) / double(words), 0.9);
}

// A 32-bit float file with damaged samples (far beyond full scale, NaN,
// infinity) is transcribed with speakers like the clean recording.
TEST(VoiceprintPipeline, DamagedFloatSamplesAreTranscribedWithSpeakers) {
    ASSERT_TRUE(test::conversationToolsAvailable());
    const auto conv = test::makeConversation("two_voices", test::twoVoiceScript());
    test::ScratchDir dir;
    auto samples = conv.samples;
    const float damage[] = {1e20f, -1e20f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()};
    for (size_t i = 8000, k = 0; i < samples.size(); i += 40000, ++k) samples[i] = damage[k % std::size(damage)];
    const auto wav = AudioLoader::writeWAV(samples, dir / "damaged.wav");

    AppleSpeechEngine engine("en");
    VoiceprintDiarizer diarizer(ModelStore(dir / "Models"));
    const Transcript t = STTPipeline::transcribe(wav, engine, STTOptions{.language = "en"}, &diarizer, {}, {});
    EXPECT_EQ(t.speakers.size(), 2u);
    EXPECT_FALSE(t.segments.empty());
}

}  // namespace
}  // namespace quorilo::stt
