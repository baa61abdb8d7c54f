// WhisperEngine: the result mapping, and real whisper.cpp inference on a small
// random-weight model installed from a local hub (the words are meaningless; the
// plumbing around them is what is checked).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <sstream>

#include "stt/audio_loader.h"
#include "stt/engines/whisper_models.h"
#include "stt/speaker_assigner.h"
#include "stt/text_util.h"
#include "stt/transcript_exporter.h"
#include "stt/stt_error.h"
#include "stt/stt_pipeline.h"
#include "support/audio_fixtures.h"
#include "support/ggml_whisper_hub.h"
#include "support/ggml_whisper_model.h"
#include "support/test_env.h"

namespace quorilo::stt {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using Kit = WhisperResult;

const std::string kTiny = "openai_whisper-tiny";

ModelDescriptor tinyRow() { return WhisperModels::catalog().front(); }

TEST(WhisperEngineMapping, SegmentsAndWordsAreCleanedRenumberedAndKeptInTheAudio) {
    Kit kit;
    kit.language = "de";
    kit.segments = {
        {0.0f, 1.5f, " <|de|><|0.00|> Hallo Welt ", -0.5f,
         std::vector<Kit::TokenTiming>{{" <|de|>", 0.0f, 0.1f, 0.9f}, {" Hallo", 0.1f, 0.7f, 0.8f},
                                      {" Welt\n", 0.7f, 1.5f, 0.6f}}},
        {1.5f, 2.0f, "<|endoftext|> \n", -0.1f, std::nullopt},               // only special tokens: dropped
        {2.0f, 3.0f, "<|a<|b|>|> danke", 0.0f, std::nullopt},                 // nested markers go too
        {3.0f, 45.0f, "zu lang \xE4\xBD", -1.0f,                              // past the end; cut character
         std::vector<Kit::TokenTiming>{{" zu", 3.0f, 3.5f, 0.5f}, {" lang", 3.5f, 44.0f, 0.4f}}},
    };
    const Transcript t = WhisperEngine::transcript(kit, 4.0, "openai_whisper-base");
    ASSERT_EQ(t.segments.size(), 3u);
    EXPECT_EQ(t.engineId, "whispercml");
    EXPECT_EQ(t.modelId, "openai_whisper-base");
    EXPECT_EQ(t.language, "de");
    EXPECT_EQ(t.duration, 4.0);
    EXPECT_TRUE(t.speakers.empty());
    EXPECT_FALSE(t.metrics);

    const Segment& a = t.segments[0];
    EXPECT_EQ(a.id, 0);
    EXPECT_EQ(a.text, "Hallo Welt");
    ASSERT_EQ(a.words.size(), 2u);  // the language marker alone is dropped
    // Words keep line breaks and one leading blank where whisper.cpp wrote one.
    EXPECT_EQ(a.words[0], (Word{" Hallo", 0.1f, 0.7f, 0.8f}));
    EXPECT_EQ(a.words[1].text, " Welt\n");
    EXPECT_FLOAT_EQ(*a.confidence, std::exp(-0.5f));

    EXPECT_EQ(t.segments[1].id, 1);
    EXPECT_EQ(t.segments[1].text, "danke");
    EXPECT_EQ(*t.segments[1].confidence, 1.0f);  // average log-probability 0
    EXPECT_TRUE(t.segments[1].words.empty());

    const Segment& c = t.segments[2];
    EXPECT_EQ(c.id, 2);
    EXPECT_EQ(c.text, "zu lang \xEF\xBF\xBD");
    EXPECT_EQ(c.end, 4.0);  // whisper.cpp's end lay past the audio
    EXPECT_EQ(c.words[1].end, 4.0);
    EXPECT_NO_THROW(encodeTranscript(t));

    EXPECT_FALSE(WhisperEngine::transcript({{}, ""}, 1.0, "v").language);
}

// A segment cut into tokens as whisper.cpp's byte-level tokens are: a blank
// begins a token, and the text between blanks is cut every few bytes (some
// cuts inside a character). The tokens are timed evenly over 0..seconds.
Kit::Segment tokenisedSegment(const std::string& text, float seconds) {
    Kit::Segment seg{0.0f, seconds, text, -0.2f, std::vector<Kit::TokenTiming>{}};
    const auto timeAt = [&](size_t at) {
        return seconds * static_cast<float>(at) / static_cast<float>(text.size());
    };
    const size_t step = 4;
    for (size_t at = 0; at < text.size();) {
        size_t to = std::min(at + step, text.size());
        const size_t blank = text.find(' ', at + 1);
        if (blank != std::string::npos && blank < to) to = blank;
        seg.tokens->push_back({text.substr(at, to - at), timeAt(at), timeAt(to), 0.9f});
        at = to;
    }
    return seg;
}

// Seconds of a subtitle time stamp "hh:mm:ss,mmm" (or with a full stop).
double stampSeconds(const std::string& s) {
    return std::stoi(s.substr(0, 2)) * 3600 + std::stoi(s.substr(3, 2)) * 60 + std::stod(s.substr(6, 2)) +
           std::stod(s.substr(9, 3)) / 1000;
}

// Chinese and Thai put no blanks between words but do between phrases: words
// come from ICU's word boundaries, so that a speaker change and the subtitle
// length limit can cut there, and the blanks between phrases survive both.
TEST(WhisperEngineMapping, WordsOfLanguagesWithoutSpacesKeepTheirBlanksAndTimes) {
    struct Case {
        std::string language, text;
        size_t minWords;
    };
    const Case cases[] = {
        {"zh", "我们今天讨论项目 大家都同意", 4},
        {"th", "สวัสดีครับ วันนี้เราจะพูดถึงแผนงานของโครงการ ขอบคุณทุกคนที่มาประชุมวันนี้", 8},
        {"zh", "今天我们讨论项目的进度，大家都同意下周完成所有的测试。 然后我们会准备发布的文档，"
               "并且通知所有的客户。 如果有任何问题，请在周五之前告诉我。 下次会议的时间是星期一上午十点。"
               "谢谢大家的参与和支持。", 12},
        {"th", "สวัสดีครับ วันนี้เราจะพูดถึงแผนงานของโครงการและการทดสอบระบบใหม่ทั้งหมด "
               "ทุกคนเห็นด้วยว่าเราจะส่งเอกสารให้ลูกค้าภายในวันศุกร์หน้า ขอบคุณทุกคนที่มาประชุมวันนี้", 12},
    };
    for (const auto& [language, text, minWords] : cases) {
        SCOPED_TRACE(text);
        Kit kit;
        kit.language = language;
        kit.segments = {tokenisedSegment(text, 20.0f)};
        const Transcript t = WhisperEngine::transcript(kit, 20.0, "openai_whisper-base");
        ASSERT_EQ(t.segments.size(), 1u);
        const auto& words = t.segments[0].words;
        ASSERT_GE(words.size(), minWords);
        std::string joined;
        double previousEnd = 0;
        for (const Word& w : words) {
            joined += w.text;
            // Words cut inside one token share its time: they never overlap.
            EXPECT_GE(w.start, previousEnd) << w.text;
            EXPECT_GT(w.end, w.start) << w.text;
            previousEnd = w.end;
        }
        EXPECT_EQ(joined, text);  // every byte in exactly one word, in order, blanks included

        // One speaker throughout: the text rebuilt from the words is the engine's.
        EXPECT_EQ(SpeakerAssigner::assign(std::vector<SpeakerTurn>{{0, 0.0, 20.0}}, t).segments.at(0).text, text);
        // Two speakers, one for each half: the segment is cut between words, and
        // each half keeps its blanks (the one at the cut, if any, goes).
        const Transcript spoken = SpeakerAssigner::assign(std::vector<SpeakerTurn>{{0, 0.0, 10.0}, {1, 10.0, 20.0}}, t);
        ASSERT_EQ(spoken.segments.size(), 2u);
        EXPECT_NE(spoken.segments[0].speakerId, spoken.segments[1].speakerId);
        const std::string& first = spoken.segments[0].text;
        const std::string& second = spoken.segments[1].text;
        EXPECT_TRUE(first + second == text || first + " " + second == text) << first << " | " << second;

        for (const Transcript& shown : {t, spoken}) {
            for (const auto format : {ExportFormat::srt, ExportFormat::vtt}) {
                const std::string out = TranscriptExporter::exportTranscript(shown, format, ExportOptions{false, false, std::nullopt, 84});
                std::istringstream in(out);
                std::string line;
                double lastEnd = 0;
                int cues = 0;
                while (std::getline(in, line)) {
                    const auto arrow = line.find(" --> ");
                    if (arrow == std::string::npos) continue;
                    const double start = stampSeconds(line.substr(0, 12)), end = stampSeconds(line.substr(arrow + 5, 12));
                    EXPECT_GE(start, lastEnd) << line;  // in time order, never overlapping
                    EXPECT_GT(end, start) << line;
                    lastEnd = end;
                    std::string cue;
                    while (std::getline(in, line) && !line.empty()) cue += line;
                    EXPECT_LE(text::graphemeCount(cue), 84u) << cue;
                    EXPECT_NE(text.find(cue), std::string::npos) << cue;  // no blank lost or put in
                    ++cues;
                }
                if (text::graphemeCount(text) > 84) {
                    EXPECT_GE(cues, 2) << out;
                }
            }
        }
    }
}

TEST(WhisperEngineMapping, LanguagesAreWhisperCodes) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"en-US", "en"}, {"EN", "en"}, {"pt_BR", "pt"}, {"vi", "vi"}, {"german", "de"},
        {"xx", std::nullopt}, {"", std::nullopt}, {"auto", std::nullopt},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(WhisperEngine::whisperLanguage(code), expected) << code;
}

// An engine whose model is installed from a local hub; one whisper.cpp thread keeps
// the parallel test run fair on small machines.
struct Installed {
    ScratchDir dir;
    test::GgmlWhisperHub hub;
    std::unique_ptr<WhisperModels> models;
    Installed() {
        hub.serveSmallModelAs(kTiny);
        models = std::make_unique<WhisperModels>(ModelStore(dir / "store"), hub.hub(), WhisperEngine::Options{1});
        models->install(tinyRow());
    }
    std::shared_ptr<WhisperEngine> engine() {
        return std::static_pointer_cast<WhisperEngine>(models->makeEngine(tinyRow()));
    }
};

std::vector<float> speech() {
    return AudioLoader::loadSamples(test::speechWAV("Hello world. Today we talk about the plan for the meeting."));
}

struct Recorder {
    std::mutex lock;
    std::vector<STTProgress> reports;
    ProgressCallback callback() {
        return [this](const STTProgress& p) {
            std::lock_guard guard(lock);
            reports.push_back(p);
        };
    }
    size_t count(STTProgress::Phase phase) {
        std::lock_guard guard(lock);
        return static_cast<size_t>(std::count_if(reports.begin(), reports.end(),
                                                 [&](const STTProgress& p) { return p.phase == phase; }));
    }
};

TEST(WhisperEngineInference, TranscribesSpeechIntoTimedSegments) {
    Installed installed;
    auto engine = installed.engine();
    const auto samples = speech();
    const double seconds = static_cast<double>(samples.size()) / 16000.0;

    Recorder progress;
    STTOptions options;  // no language: detected
    const Transcript t = engine->transcribe(samples, options, progress.callback());
    EXPECT_TRUE(engine->isReady());
    EXPECT_EQ(progress.count(STTProgress::Phase::loading), 1u);
    EXPECT_EQ(progress.count(STTProgress::Phase::downloading), 0u);
    EXPECT_GE(progress.count(STTProgress::Phase::transcribing), 1u);

    EXPECT_EQ(t.engineId, "whispercml");
    EXPECT_EQ(t.modelId, kTiny);
    EXPECT_EQ(t.duration, seconds);
    ASSERT_TRUE(t.language);
    EXPECT_TRUE(WhisperEngine::whisperLanguage(*t.language)) << *t.language;
    ASSERT_FALSE(t.segments.empty());
    for (size_t i = 0; i < t.segments.size(); ++i) {
        const Segment& s = t.segments[i];
        EXPECT_EQ(s.id, static_cast<int64_t>(i));
        EXPECT_FALSE(s.text.empty());
        EXPECT_LE(0.0, s.start);
        EXPECT_LE(s.start, s.end);
        EXPECT_LE(s.end, seconds);
        ASSERT_TRUE(s.confidence);
        EXPECT_GT(*s.confidence, 0.0f);
        EXPECT_LE(*s.confidence, 1.0f);
        double previousEnd = 0;
        std::vector<std::string> texts;
        for (const Word& w : s.words) {
            EXPECT_FALSE(w.text.empty());
            EXPECT_LE(previousEnd, w.start);  // in order, never overlapping
            EXPECT_LE(w.start, w.end);
            EXPECT_LE(w.end, seconds);
            previousEnd = w.end;
            texts.push_back(w.text);
        }
        EXPECT_EQ(SpeakerAssigner::joinWords(texts), s.text);  // the words give back the engine's text
    }
    EXPECT_TRUE(t.hasWordTimings());
    EXPECT_NO_THROW(encodeTranscript(t));

    // A given language is used as whisper.cpp's code, and word timings can be off.
    options.language = "en-US";
    options.wordTimestamps = false;
    const Transcript en = engine->transcribe(samples, options);
    EXPECT_EQ(en.language, "en");
    EXPECT_FALSE(en.hasWordTimings());
}

// whisper.cpp's own tokens of Chinese and Thai, from a random model whose words
// are pieces of those scripts: with word timings on, as the batch job has them,
// a transcript with speakers reads as the engine wrote it, blanks between
// phrases included.
TEST(WhisperEngineInference, UnspacedScriptsKeepTheirBlanksWithSpeakers) {
    ScratchDir dir;
    test::GgmlWhisperHub hub;
    hub.serveSmallModelAs(kTiny, test::GgmlWhisperWords::chineseAndThai);
    WhisperModels models(ModelStore(dir / "store"), hub.hub(), WhisperEngine::Options{1});
    models.install(tinyRow());
    const auto engine = std::static_pointer_cast<WhisperEngine>(models.makeEngine(tinyRow()));
    STTOptions options;
    options.language = "zh";
    options.wordTimestamps = true;
    const Transcript t = engine->transcribe(speech(), options);
    ASSERT_FALSE(t.segments.empty());
    ASSERT_TRUE(t.hasWordTimings());

    const Transcript spoken = SpeakerAssigner::assign(std::vector<SpeakerTurn>{{0, 0.0, t.duration}}, t);
    ASSERT_EQ(spoken.segments.size(), t.segments.size());
    bool blanksBetweenPhrases = false;
    for (size_t i = 0; i < t.segments.size(); ++i) {
        const std::string& text = t.segments[i].text;
        EXPECT_EQ(spoken.segments[i].text, text);
        blanksBetweenPhrases =
            blanksBetweenPhrases || (text::hasScriptWithoutSpaces(text) && text.find(' ') != std::string::npos);
    }
    EXPECT_TRUE(blanksBetweenPhrases) << t.text();
}

// From nothing on disk to a transcript: the pipeline prepares the engine, which
// downloads, verifies and installs the model from the local hub, loads it and
// runs whisper.cpp on a spoken file.
TEST(WhisperEngineInference, PipelineDownloadsLoadsAndTranscribesSpeech) {
    ScratchDir dir;
    test::GgmlWhisperHub hub;
    hub.serveSmallModelAs(kTiny);
    WhisperModels models(ModelStore(dir / "store"), hub.hub(), WhisperEngine::Options{1});
    auto engine = models.makeEngine(tinyRow());
    ASSERT_FALSE(models.isInstalled(tinyRow()));

    const auto file = test::speechWAV("Hello world. Today we talk about the plan for the meeting.");
    Recorder progress;
    const Transcript t = STTPipeline::transcribe(file, *engine, {}, nullptr, {}, progress.callback());
    EXPECT_TRUE(models.isInstalled(tinyRow()));

    std::vector<STTProgress::Phase> phases;
    for (const auto& p : progress.reports)
        if (phases.empty() || phases.back() != p.phase) phases.push_back(p.phase);
    using P = STTProgress::Phase;
    EXPECT_EQ(phases, (std::vector<P>{P::downloading, P::loading, P::transcribing, P::finished}));

    const double seconds = test::probeDuration(file);
    EXPECT_NEAR(t.duration, seconds, 0.05);
    ASSERT_FALSE(t.segments.empty());
    for (const Segment& s : t.segments) EXPECT_LE(s.end, t.duration);
    ASSERT_TRUE(t.metrics);
    EXPECT_GT(t.metrics->loadTime, 0.0);
    EXPECT_GT(t.metrics->processingTime, 0.0);
    EXPECT_EQ(t.metrics->audioDuration, t.duration);
    EXPECT_EQ(t.engineId, "whispercml");
    EXPECT_EQ(t.modelId, kTiny);
}

TEST(WhisperEngineInference, PrepareLoadsOnceAndBadInputFailsAfterIt) {
    Installed installed;
    auto engine = installed.engine();
    EXPECT_FALSE(engine->isReady());
    Recorder first;
    engine->prepare(first.callback());
    EXPECT_EQ(first.reports, (std::vector<STTProgress>{{STTProgress::Phase::loading}}));
    Recorder second;
    engine->prepare(second.callback());
    EXPECT_TRUE(second.reports.empty());

    auto fails = [&](std::span<const float> samples, STTOptions options) -> std::optional<STTError> {
        try {
            engine->transcribe(samples, options);
        } catch (const STTError& e) {
            return e;
        }
        return std::nullopt;
    };
    EXPECT_EQ(fails({}, {}), STTError::emptyAudio());
    const std::vector<float> second_of_audio(16000, 0.0f);
    STTOptions klingon;
    klingon.language = "tlh";
    EXPECT_EQ(fails(second_of_audio, klingon), STTError::languageNotSupported("tlh"));

    engine->unload();
    EXPECT_FALSE(engine->isReady());
    // A fresh engine with nothing loaded still loads before it refuses empty audio.
    auto fresh = installed.engine();
    EXPECT_THROW(fresh->transcribe({}, {}), STTError);
    EXPECT_TRUE(fresh->isReady());
}

TEST(WhisperEngineInference, VocabularyPromptKeepsFirstFiftyTermsAndLastTwoHundredTokens) {
    Installed installed;
    auto engine = installed.engine();
    engine->prepare();
    EXPECT_TRUE(engine->promptTokens({}).empty());

    std::vector<std::string> terms;
    for (int i = 0; i < 60; ++i) terms.push_back("term" + std::to_string(i));
    const std::vector<std::string> first50(terms.begin(), terms.begin() + 50);
    EXPECT_EQ(engine->promptTokens(terms), engine->promptTokens(first50));

    // Terms the vocabulary spells letter by letter: well over 200 tokens; the last 200 stay.
    std::vector<std::string> longTerms(50, std::string(5, 'q'));
    longTerms.back() = "zebra";
    const auto tokens = engine->promptTokens(longTerms);
    ASSERT_EQ(tokens.size(), 200u);
    EXPECT_EQ(std::vector<int>(tokens.end() - 6, tokens.end()), engine->promptTokens({"zebra"}));

    // Special tokens (whisper.cpp names them like "[_EOT_]") never reach the prompt.
    for (int t : engine->promptTokens({"[_EOT_]", "[_BEG_]", "hello"})) EXPECT_LT(t, test::kGgmlTextTokens);

    // A run with a vocabulary prompt goes through whisper.cpp too.
    STTOptions options;
    options.vocabulary = terms;
    const auto samples = speech();
    EXPECT_NO_THROW(engine->transcribe(std::span(samples).first(2 * 16000), options));
}

TEST(WhisperEngineInference, CancellationStopsWhisperPromptly) {
    Installed installed;
    auto engine = installed.engine();
    engine->prepare();
    // Long enough to keep whisper.cpp busy for a good while.
    const auto one = speech();
    std::vector<float> samples;
    while (samples.size() < 90 * 16000) samples.insert(samples.end(), one.begin(), one.end());

    std::stop_source stop;
    std::chrono::steady_clock::time_point stopped;
    auto run = std::async(std::launch::async, [&] {
        engine->transcribe(samples, {}, [&](const STTProgress& p) {
            if (p.phase == STTProgress::Phase::transcribing && !stop.stop_requested()) {
                stopped = std::chrono::steady_clock::now();
                stop.request_stop();
            }
        }, stop.get_token());
    });
    try {
        run.get();
        ADD_FAILURE() << "transcription was not cancelled";
    } catch (const STTError& e) {
        EXPECT_EQ(e.kind(), STTError::Kind::cancelled);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3));

    // The context is still usable afterwards.
    EXPECT_FALSE(engine->transcribe(speech(), {}).segments.empty());
}

TEST(WhisperEngineInference, CallsFromTwoThreadsShareTheContextInTurn) {
    Installed installed;
    auto engine = installed.engine();
    const auto samples = speech();
    auto a = std::async(std::launch::async, [&] { return engine->transcribe(samples, {}); });
    auto b = std::async(std::launch::async, [&] { return engine->transcribe(samples, {}); });
    const Transcript ta = a.get(), tb = b.get();
    EXPECT_EQ(ta.segments, tb.segments);  // greedy decoding at temperature 0 is deterministic
}

TEST(WhisperEngineInference, UnreadableModelIsALoadFailure) {
    Installed installed;
    const auto folder = installed.models->store().root() / "whispercml/models/ggerganov/whisper.cpp" / kTiny;
    // Same size as recorded, wrong content: only loading can tell.
    std::string bytes = test::readFile(folder / "ggml-tiny.bin");
    std::fill(bytes.begin(), bytes.begin() + 64, '\0');
    test::writeFile(folder / "ggml-tiny.bin", bytes);
    auto engine = installed.engine();
    try {
        engine->prepare();
        ADD_FAILURE() << "loaded";
    } catch (const STTError& e) {
        EXPECT_EQ(e.kind(), STTError::Kind::underlying);
        EXPECT_EQ(e.message().rfind("WhisperCML load failed: ", 0), 0u) << e.message();
    }
    EXPECT_FALSE(engine->isReady());
}

}  // namespace
}  // namespace quorilo::stt
