// The recogniser engine on the real PocketSphinx decoder with the installed
// en-US model, fed with flite speech made at test time.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <limits>
#include <thread>

#include "stt/audio_loader.h"
#include "stt/engines/apple_speech_engine.h"
#include "stt/engines/pocketsphinx_platform.h"
#include "stt/engines/pocketsphinx_recognizer.h"
#include "stt/stt_error.h"
#include "stt/stt_pipeline.h"
#include "support/audio_fixtures.h"
#include "support/test_env.h"
#include "support/word_error_rate.h"

using namespace quorilo::stt;
using namespace quorilo::test;
using namespace std::chrono_literals;

namespace {

const std::string kCallBack = "Please call me back when the meeting is over.";
const std::string kLights = "Turn off the lights before you leave the office.";
const std::string kWeather = "The weather is nice today and the children are playing outside.";

std::vector<Word> allWords(const Transcript& t) {
    std::vector<Word> out;
    for (const auto& s : t.segments) out.insert(out.end(), s.words.begin(), s.words.end());
    return out;
}

// Times increase, stay inside the audio and every word is a real word.
void expectPlausibleWords(const Transcript& t) {
    double previous = 0;
    for (const Word& w : allWords(t)) {
        EXPECT_GE(w.start, previous - 1e-9) << w.text;
        EXPECT_GT(w.end, w.start) << w.text;
        EXPECT_LE(w.end, t.duration + 0.05) << w.text;
        EXPECT_EQ(w.text.find_first_of("<>[]()+"), std::string::npos) << w.text;
        if (w.confidence) {
            EXPECT_GT(*w.confidence, 0.0f);
            EXPECT_LE(*w.confidence, 1.0f);
        }
        previous = w.start;
    }
}

std::vector<float> samples16k(const std::filesystem::path& file) { return AudioLoader::loadSamples(file); }

}  // namespace

TEST(PocketSphinxRecognizer, InstalledLocales) {
    EXPECT_EQ(installedPocketSphinxLocales(), (std::vector<std::string>{"en-US"}));
    EXPECT_EQ(AppleSpeechEngine::onDeviceLocales(), (std::vector<std::string>{"en-US"}));

    // A model folder counts only when its acoustic model, language model and
    // dictionary are all there.
    ScratchDir root;
    auto touch = [&](const std::string& rel) {
        std::filesystem::create_directories((root / rel).parent_path());
        writeFile(root / rel, "x");
    };
    touch("fr-fr/fr-fr/mdef");
    touch("fr-fr/fr-fr.lm.bin");
    touch("fr-fr/fr-fr.dict");
    touch("de_de/de_de/mdef");
    touch("de_de/de_de.lm");
    touch("de_de/cmudict-de_de.dict");
    touch("es-es/es-es/mdef");
    touch("es-es/es-es.lm.bin");  // no dictionary
    touch("it-it/it-it.lm.bin");  // no acoustic model
    touch("notes.txt");
    EXPECT_EQ(installedPocketSphinxLocales(root.path()), (std::vector<std::string>{"de-DE", "fr-FR"}));
    EXPECT_TRUE(installedPocketSphinxLocales(root / "missing").empty());

    PocketSphinxPlatform platform;
    EXPECT_TRUE(platform.isAuthorized());
    EXPECT_NE(platform.makeRecognizer("en_us"), nullptr);
    EXPECT_EQ(platform.makeRecognizer("en-GB"), nullptr);
    AppleSpeechEngine german("de");
    try {
        german.prepare();
        FAIL() << "expected languageNotSupported";
    } catch (const STTError& e) {
        EXPECT_EQ(e.message(), "Language not supported by this engine: de-DE");
    }
}

TEST(PocketSphinxRecognizer, TranscribesFliteSpeech) {
    // Through the pipeline, from a file, with an engine that prepares itself.
    AppleSpeechEngine engine("en");
    EXPECT_FALSE(engine.isReady());
    const auto file = speechWAV(kWeather, Voice::slt);
    std::vector<STTProgress> reports;
    Transcript t = STTPipeline::transcribe(file, engine, {}, nullptr, {},
                                           [&](const STTProgress& p) { reports.push_back(p); });
    EXPECT_TRUE(engine.isReady());
    double wer = wordErrorRate(kWeather, t.text());
    std::cout << "[slt, pipeline] \"" << t.text() << "\" WER " << wer * 100 << " %" << std::endl;
    EXPECT_LT(wer, 0.35) << t.text();
    EXPECT_EQ(t.language, "en");
    EXPECT_EQ(t.modelId, "en-US");
    EXPECT_EQ(t.engineId, "apple.speech");
    ASSERT_TRUE(t.metrics.has_value());
    EXPECT_GT(t.metrics->loadTime, 0.0);
    EXPECT_EQ(t.metrics->audioDuration, t.duration);
    expectPlausibleWords(t);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].phase, STTProgress::Phase::transcribing);
    EXPECT_EQ(reports[0].fraction, 1.0);
    EXPECT_EQ(reports[0].partialText, t.text());
    EXPECT_EQ(reports[1].phase, STTProgress::Phase::finished);

    // Samples of another voice, on the same prepared engine.
    const auto samples = samples16k(speechWAV(kLights, Voice::rms));
    t = engine.transcribe(samples, {});
    wer = wordErrorRate(kLights, t.text());
    std::cout << "[rms] \"" << t.text() << "\" WER " << wer * 100 << " %" << std::endl;
    EXPECT_LT(wer, 0.35) << t.text();
    EXPECT_NEAR(t.duration, samples.size() / 16000.0, 1e-9);
    expectPlausibleWords(t);
}

TEST(PocketSphinxRecognizer, SilenceGivesAnEmptyTranscript) {
    AppleSpeechEngine engine("en-US");
    Transcript t = engine.transcribe(std::vector<float>(3 * 16000, 0.0f), {});
    EXPECT_TRUE(t.segments.empty());
    EXPECT_EQ(t.duration, 3.0);
}

TEST(PocketSphinxRecognizer, LongAudioIsCutIntoChunksWithShiftedTimes) {
    // One sentence at the start, silence, and another that starts at 56 s, inside
    // the second 55-second chunk.
    const auto first = speechWAV(kCallBack, Voice::slt);
    const auto second = speechWAV(kLights, Voice::rms);
    const double firstSeconds = samples16k(first).size() / 16000.0;
    const double pad = std::round((56.0 - firstSeconds) * 1000) / 1000;
    const auto file = concatenated("recognizer-two-sentences-56s.wav", {first, silenceWAV(pad), second});
    const auto samples = samples16k(file);
    ASSERT_GT(samples.size(), 57u * 16000);

    AppleSpeechEngine engine("en");
    std::vector<double> fractions;
    Transcript t = engine.transcribe(samples, {}, [&](const STTProgress& p) { fractions.push_back(*p.fraction); });
    ASSERT_EQ(fractions.size(), 2u);
    EXPECT_DOUBLE_EQ(fractions[0], 880000.0 / samples.size());
    ASSERT_EQ(t.segments.size(), 2u) << t.text();
    EXPECT_EQ(t.segments[1].id, 1);
    EXPECT_LT(wordErrorRate(kCallBack, t.segments[0].text), 0.35) << t.segments[0].text;
    EXPECT_LT(wordErrorRate(kLights, t.segments[1].text), 0.35) << t.segments[1].text;
    EXPECT_LT(t.segments[0].end, firstSeconds + 0.2);
    EXPECT_GT(t.segments[1].start, 55.8);
    EXPECT_LT(t.segments[1].start, 56.6);
    expectPlausibleWords(t);
}

TEST(PocketSphinxRecognizer, WordTimesFollowTheSpeechAcrossPausesInOneChunk) {
    // Three sentences with long pauses, all inside one chunk: every word must lie
    // within the sentence it was spoken in, not shifted by where the last stretch
    // of speech began.
    const std::vector<std::pair<std::string, Voice>> lines{
        {kCallBack, Voice::slt}, {kLights, Voice::rms}, {kWeather, Voice::slt}};
    std::vector<std::filesystem::path> parts;
    std::vector<std::pair<double, double>> spans;
    double at = 0;
    for (const auto& [text, voice] : lines) {
        if (!parts.empty()) {
            parts.push_back(silenceWAV(4.0));
            at += 4.0;
        }
        const auto wav = speechWAV(text, voice);
        const double seconds = samples16k(wav).size() / 16000.0;
        parts.push_back(wav);
        spans.emplace_back(at, at + seconds);
        at += seconds;
    }
    const auto samples = samples16k(concatenated("recognizer-three-sentences-4s-pauses.wav", parts));
    ASSERT_LT(samples.size(), 55u * 16000);

    AppleSpeechEngine engine("en");
    const Transcript t = engine.transcribe(samples, {});
    ASSERT_EQ(t.segments.size(), 3u) << t.text();
    for (size_t i = 0; i < 3; ++i) {
        const auto& s = t.segments[i];
        EXPECT_LT(wordErrorRate(lines[i].first, s.text), 0.35) << s.text;
        for (const Word& w : s.words) {
            EXPECT_GE(w.start, spans[i].first - 0.1) << i << " " << w.text;
            EXPECT_LE(w.end, spans[i].second + 0.1) << i << " " << w.text;
        }
    }
    expectPlausibleWords(t);
}

TEST(PocketSphinxRecognizer, CancellationInsideAChunkEndsPromptly) {
    const auto sentence = speechWAV(kWeather, Voice::slt);
    const auto file = concatenated("recognizer-weather-x8.wav", std::vector<std::filesystem::path>(8, sentence));
    const auto samples = samples16k(file);
    ASSERT_GT(samples.size(), 20u * 16000);  // one chunk of speech

    AppleSpeechEngine engine("en");
    engine.prepare();
    std::stop_source stop;
    std::chrono::steady_clock::time_point stoppedAt;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        stoppedAt = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    EXPECT_THROW(engine.transcribe(samples, {}, {}, stop.get_token()), CancellationError);
    const double late = std::chrono::duration<double>(std::chrono::steady_clock::now() - stoppedAt).count();
    canceller.join();

    // The decoder is free again for the next request; that request also tells how
    // long a second of audio takes on this machine right now.
    const auto one = samples16k(sentence);
    const auto t0 = std::chrono::steady_clock::now();
    Transcript t = engine.transcribe(one, {});
    const double perSecond =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / (one.size() / 16000.0);
    EXPECT_LT(wordErrorRate(kWeather, t.text()), 0.35) << t.text();

    // The stop is noticed within a block of about a second of audio, not at the
    // end of the chunk (over 20 s of speech).
    std::cout << "ended " << late << " s after the stop; " << perSecond << " s per audio second" << std::endl;
    EXPECT_LT(late, 0.5 + 4 * perSecond);
}

// The decoder adapts its estimates as it listens; a request cut short (a
// moment of leading silence, or a cancel just after the start) must not change
// what the next request hears.
TEST(PocketSphinxRecognizer, EachRequestIsNormalisedByItsOwnAudio) {
    const auto one = samples16k(speechWAV(kWeather, Voice::slt));
    AppleSpeechEngine engine("en");
    engine.prepare();
    const std::vector<float> moment(one.begin(), one.begin() + static_cast<long>(one.size() / 20));
    engine.transcribe(moment, {});
    const std::string afterMoment = engine.transcribe(one, {}).text();
    const std::string afterSentence = engine.transcribe(one, {}).text();
    EXPECT_EQ(afterMoment, afterSentence);
    EXPECT_LT(wordErrorRate(kWeather, afterMoment), 0.35) << afterMoment;
}

// A word's confidence: the square root of the decoder's posterior, scaled down
// for a word drawn out past 0.4 s (music's held notes, not speech).
TEST(PocketSphinxRecognizer, ConfidenceFromThePosteriorAndTheWordsLength) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double posterior, seconds;
        float confidence;
    } cases[] = {
        {0.09, 0.3, 0.3f}, {0.25, 0.2, 0.5f}, {0.25, 0.4, 0.5f}, {0.25, 0.8, 0.125f}, {1.0, 0.1, 1.0f},
        {1.5, 0.1, 1.0f},  {0.0, 0.3, 0.0f},  {-0.1, 0.3, 0.0f}, {nan, 0.3, 0.0f},    {0.64, 1.6, 0.05f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(quorilo::stt::pocketSphinxConfidence(c.posterior, c.seconds), c.confidence, 1e-6)
            << c.posterior << " " << c.seconds;
}
