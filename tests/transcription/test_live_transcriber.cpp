// The live transcriber driven step by step: an engine whose results the test
// hands back, an idle wait the test ends, and 16 kHz mono input whose positions
// are exact.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "stt/audio_loader.h"
#include "support/live_fakes.h"
#include "support/qt_event_loop.h"
#include "support/scratch_library.h"
#include "support/test_env.h"
#include "transcription/live_transcriber.h"

using namespace quorilo;
using namespace quorilo::test;
using audio::AudioBufferView;
using transcription::LiveTranscriber;
using Phase = LiveTranscriber::Phase;
using Call = std::shared_ptr<HeldEngine::Call>;
using namespace std::chrono_literals;

namespace {

stt::ModelDescriptor whisperSmall() {
    return stt::ModelDescriptor{"whispercml", "small", "Whisper Small (216 MB)", 216, std::nullopt,
                                stt::ModelDescriptor::Tier::balanced, stt::ModelDescriptor::Tier::balanced,
                                stt::DeviceProfile::MemoryClass::low, ""};
}

stt::ModelDescriptor recogniser() {
    return stt::ModelDescriptor{"apple.speech", "system", "On-device recogniser", 0, std::nullopt,
                                stt::ModelDescriptor::Tier::fast, stt::ModelDescriptor::Tier::fast,
                                stt::DeviceProfile::MemoryClass::low, ""};
}

stt::Segment seg(double start, double end, std::string text) {
    stt::Segment s;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    return s;
}

// A segment with the recogniser's confidence, by default just under the live transcript's minimum.
stt::Segment low(double start, double end, std::string text, float confidence = 0.29f) {
    stt::Segment s = seg(start, end, std::move(text));
    s.confidence = confidence;
    return s;
}

// A segment whose words carry their own times (as the recogniser gives them).
stt::Segment spoken(std::vector<stt::Word> words) {
    stt::Segment s = seg(words.front().start, words.back().end, "");
    for (const auto& w : words) s.text += (s.text.empty() ? "" : " ") + w.text;
    s.words = std::move(words);
    return s;
}

stt::Transcript said(std::vector<stt::Segment> segments, std::optional<std::string> language = std::nullopt,
                     double duration = 1) {
    stt::Transcript t;
    t.segments = std::move(segments);
    t.language = std::move(language);
    t.duration = duration;
    return t;
}

std::vector<std::string> texts(const std::vector<stt::Segment>& s) {
    std::vector<std::string> out;
    for (const auto& x : s) out.push_back(x.text);
    return out;
}

struct RecordingHook : transcription::TranscriptionHook {
    std::vector<int64_t> notes;
    void afterTranscribe(int64_t id) override { notes.push_back(id); }
};

struct Finishing {
    bool done = false;
    std::optional<stt::Transcript> result;
};

struct Live : ScratchLibrary {
    std::shared_ptr<HeldEngine> engine = std::make_shared<HeldEngine>();
    std::optional<stt::ModelDescriptor> model = whisperSmall();
    std::vector<std::optional<std::string>> asked;  // languages the engine choice was asked for
    ManualIdle idle;
    RecordingHook hook;
    std::vector<std::string> logged;
    std::unique_ptr<LiveTranscriber> live;
    int hypothesisChanges = 0, phaseChanges = 0;

    Live() {
        coreApp();
        LiveTranscriber::Services s;
        s.engine = [this](const std::optional<std::string>& language)
            -> std::optional<stt::OfflineSpeech::EngineChoice> {
            asked.push_back(language);
            if (!model) return std::nullopt;
            return stt::OfflineSpeech::EngineChoice{*model, engine};
        };
        s.systemLanguage = [] { return std::string("de"); };
        s.idle = idle.service();
        s.hook = &hook;
        s.log = [this](const std::string& line) { logged.push_back(line); };
        live = std::make_unique<LiveTranscriber>(lib, prefs, std::move(s));
        QObject::connect(live.get(), &LiveTranscriber::hypothesisChanged, [this] { ++hypothesisChanges; });
        QObject::connect(live.get(), &LiveTranscriber::phaseChanged, [this] { ++phaseChanges; });
    }

    // Appends n samples of 16 kHz mono (a pass-through: positions are exact).
    void feed(int64_t n, float value = 0.1f) {
        std::vector<float> samples(static_cast<size_t>(n), value);
        const void* planes[1] = {samples.data()};
        AudioBufferView view{planes, AudioBufferView::SampleType::float32, false, 16000, 1, samples.size()};
        live->feed().append(view, 0);
    }
    // Waits until the loop rests: idle, waiting for the engine, or ended.
    void settle() {
        ASSERT_TRUE(waitUntil([&] { return idle.pending() || engine->hasPending() || !live->looping(); }));
    }
    Call call() {
        Call c;
        waitUntil([&] { return (c = engine->next()) != nullptr; });
        if (!c) ADD_FAILURE() << "the engine was not asked";
        return c;
    }
    // Feeds n samples, ends the idle wait and returns the pass's engine call.
    Call regularPass(int64_t n) {
        settle();
        feed(n);
        if (idle.pending()) idle.fire();
        return call();
    }
    void answer(const Call& c, stt::Transcript t) {
        engine->answer(c, std::move(t));
        settle();
    }
    std::shared_ptr<Finishing> finish(int64_t durationMs) {
        auto f = std::make_shared<Finishing>();
        live->finish(durationMs, [f](std::optional<stt::Transcript> t) {
            f->result = std::move(t);
            f->done = true;
        });
        return f;
    }
    // Waits for the next closing call, or for the end of finish (null).
    Call closingCall(const std::shared_ptr<Finishing>& f) {
        Call c;
        // The loop may rest in its idle wait when the recording stops.
        EXPECT_TRUE(waitUntil([&] {
            if (idle.pending()) idle.fire();
            return f->done || (c = engine->next()) != nullptr;
        }));
        return c;
    }
    // The recording's file as the capture controller names it at the stop: n
    // samples at the fed level, on the feed's timeline.
    void recorded(int64_t n, float value = 0.1f) {
        const auto file = dir / "quorilo.wav";
        stt::AudioLoader::writeWAV(std::vector<float>(static_cast<size_t>(n), value), file);
        live->recorded(file);
    }
    int64_t addNote(int64_t id, std::optional<std::string> language = std::nullopt) {
        library::Note n;
        n.id = id;
        n.title = "Recording";
        n.language = std::move(language);
        return lib.add(n);
    }
};

}  // namespace

TEST(LiveTranscriber, StartsLoadingThenListensWithTheChosenModel) {
    const struct {
        std::optional<std::string> language;
        bool builtIn;
        std::optional<std::string> engineLanguage;
        const char* modelName;
    } cases[] = {
        {"pt-BR", false, "pt", "Whisper Small"},
        {"fil", false, "tl", "Whisper Small"},
        {"jv", false, "jw", "Whisper Small"},
        {"fil", true, "fil", "On-device recogniser"},
        {std::nullopt, false, std::nullopt, "Whisper Small"},  // the engine detects it
        {std::nullopt, true, "de", "On-device recogniser"},    // the system's language
    };
    for (const auto& c : cases) {
        Live l;
        l.prefs.setVocabulary({"Quorilo"});
        if (c.builtIn) l.model = recogniser();
        EXPECT_EQ(l.live->statusText(), std::nullopt);
        l.live->start(c.language);
        EXPECT_EQ(l.live->phase(), Phase::loading);
        EXPECT_EQ(l.live->statusText(), "rt_loading");
        l.settle();
        EXPECT_EQ(l.live->phase(), Phase::running);
        EXPECT_EQ(l.live->statusText(), "rt_listening");
        EXPECT_EQ(l.asked, (std::vector<std::optional<std::string>>{c.language}));
        EXPECT_EQ(l.live->modelName(), c.modelName);
        const auto& o = l.live->options();
        EXPECT_EQ(o.language, c.engineLanguage) << c.language.value_or("-");
        EXPECT_FALSE(o.wordTimestamps);
        EXPECT_TRUE(o.addPunctuation);
        EXPECT_EQ(o.vocabulary, std::vector<std::string>{"Quorilo"});
        EXPECT_EQ(l.engine->calls(), 0);
    }
}

TEST(LiveTranscriber, RegularPassesConfirmTrimAndShowTheHypothesis) {
    Live l;
    l.live->start("en");
    l.feed(15999);
    l.settle();
    EXPECT_TRUE(l.idle.pending());
    EXPECT_EQ(l.engine->calls(), 0) << "less than a second: no pass";

    auto first = l.regularPass(1);
    EXPECT_EQ(first->samples.size(), 16000u);
    l.answer(first, said({}));
    EXPECT_EQ(l.live->confirmed(), 0);

    auto second = l.regularPass(144000);  // readable 160,000: the window starts at confirmed
    EXPECT_EQ(second->samples.size(), 160000u);
    EXPECT_EQ(second->options.language, "en");
    l.answer(second, said({seg(0, 3.2, "A"), seg(3.4, 7.75, "B"), seg(8.1, 9.6, "C")}));
    EXPECT_EQ(texts(l.live->segments()), (std::vector<std::string>{"A", "B"}));
    EXPECT_DOUBLE_EQ(l.live->segments()[1].end, 7.75);
    EXPECT_EQ(l.live->segments()[1].id, 1);
    EXPECT_EQ(l.live->confirmed(), 124000);
    EXPECT_EQ(l.live->feed().base(), 124000);
    EXPECT_EQ(l.live->hypothesis(), "C");
    EXPECT_EQ(l.live->text(), "A B");
    EXPECT_EQ(l.live->statusText(), std::nullopt);
    const int changes = l.hypothesisChanges;

    auto third = l.regularPass(16000);
    EXPECT_EQ(third->samples.size(), 52000u);  // 124,000 to 176,000
    l.answer(third, said({seg(0.4, 1.5, "C")}));
    EXPECT_EQ(l.live->hypothesis(), "C");
    EXPECT_EQ(l.hypothesisChanges, changes) << "observers hear only of real changes";
    EXPECT_EQ(l.live->segments().size(), 2u);
    EXPECT_EQ(l.live->phase(), Phase::running);
}

TEST(LiveTranscriber, SilentWindowsNeverReachTheEngine) {
    Live l;
    l.live->start("en");
    l.feed(32000, 0.f);
    l.settle();
    EXPECT_EQ(l.live->confirmed(), 0) << "a silent window of 2 s confirms nothing";
    l.feed(16000, 0.f);
    l.idle.fire();
    l.settle();
    EXPECT_EQ(l.live->confirmed(), 40000);  // 48,000 less half a second
    EXPECT_EQ(l.live->feed().base(), 40000);
    EXPECT_EQ(l.engine->calls(), 0);
}

TEST(LiveTranscriber, DetectsTheLanguageOnceFromALongEnoughResult) {
    Live l;
    l.live->start(std::nullopt);
    const struct {
        stt::Transcript reply;
        std::optional<std::string> detectedAfter;
    } steps[] = {
        {said({seg(20, 21, "x")}, "pt-BR", 4.0), std::nullopt},  // not longer than 4 s
        {said({}, "pt-BR", 6.0), std::nullopt},                   // no segments
        {said({seg(20, 21, "x")}, "", 6.0), std::nullopt},
        {said({seg(20, 21, "x")}, "pt-BR", 4.5), "pt"},
        {said({seg(20, 21, "x")}, "en", 9.0), "pt"},  // never changed again
    };
    std::optional<std::string> askedFor;
    for (const auto& s : steps) {
        auto c = l.regularPass(16000);
        EXPECT_EQ(c->options.language, askedFor);
        l.answer(c, s.reply);
        EXPECT_EQ(l.live->detected(), s.detectedAfter);
        askedFor = s.detectedAfter;
    }
    EXPECT_EQ(l.regularPass(16000)->options.language, "pt");
}

TEST(LiveTranscriber, FallsBehindAboveTheBacklogLimit) {
    for (const int64_t backlog : {1920000, 1920001}) {
        Live l;
        l.live->start("en");
        l.feed(16000);
        auto c = l.call();
        l.feed(backlog - 16000);
        l.answer(c, said({}));
        if (backlog == 1920000) {
            EXPECT_EQ(l.live->phase(), Phase::running);
            EXPECT_EQ(l.call()->samples.size(), 480000u);
            continue;
        }
        EXPECT_EQ(l.live->phase(), Phase::behind);
        EXPECT_EQ(l.live->statusText(), "rt_stopped");
        EXPECT_EQ(l.live->hypothesis(), "");
        EXPECT_TRUE(l.live->feed().window(0, backlog).empty());
        l.feed(16000);
        EXPECT_EQ(l.live->feed().readable(), backlog) << "the cleared feed takes no more audio";
        EXPECT_TRUE(waitUntil([&] { return l.engine->unloads() == 1; }));
        EXPECT_TRUE(l.logged.empty());
    }
}

// A live transcript that fell behind keeps what it confirmed; at the stop only
// the rest is transcribed, from the recording's file (the feed kept none of it),
// with the engine it had given back prepared again. At a quit the file is not
// read: nothing is handed over and the note is left queued for the batch
// transcriber (after the next launch, whatever auto-transcribe says: the user
// saw a transcript).
TEST(LiveTranscriber, BehindItKeepsWhatItConfirmedAndReadsOnlyTheRestFromTheFile) {
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quitting" : "stopped");
        Live l;
        const int64_t id = l.addNote(9);
        l.live->start("en");
        auto c = l.regularPass(160000);
        l.feed(1920000);
        l.answer(c, said({seg(0, 2, "A"), seg(8.5, 9, "B")}));
        ASSERT_EQ(l.live->phase(), Phase::behind);
        EXPECT_EQ(l.live->confirmed(), 32000);
        EXPECT_EQ(l.live->feed().bufferedCount(), 0u) << "nothing of the backlog stays in memory";
        EXPECT_TRUE(waitUntil([&] { return l.engine->unloads() == 1; }));
        l.feed(960000);  // the recording goes on for another minute
        if (quitting) l.live->quitting();
        auto f = l.finish(190000);
        l.live->finishing(id);
        l.recorded(3040000);
        Call tail;
        if (!quitting) {
            tail = l.closingCall(f);
            ASSERT_TRUE(tail);
            EXPECT_EQ(tail->samples.size(), 3024000u) << "from a second before the confirmed position";
            l.engine->answer(tail, said({spoken({{"B", 0.6, 0.9}, {"later", 100, 101}, {"on", 180, 181}})}));
        }
        ASSERT_TRUE(waitUntil([&] { return f->done; }));
        EXPECT_EQ(l.engine->calls(), quitting ? 1 : 2);
        EXPECT_EQ(l.live->phase(), Phase::off);
        EXPECT_EQ(f->result.has_value(), !quitting);
        EXPECT_EQ(l.live->adopt(f->result, id), !quitting);
        if (quitting) {
            EXPECT_EQ(l.lib.note(id)->status, library::TranscriptStatus::queued);
            continue;
        }
        EXPECT_EQ(texts(f->result->segments), (std::vector<std::string>{"A", "later on"}));
        EXPECT_DOUBLE_EQ(f->result->segments[1].start, 101.0);
        EXPECT_DOUBLE_EQ(f->result->duration, 190.0);
        EXPECT_EQ(l.lib.note(id)->status, library::TranscriptStatus::done);
    }
}

// Passed-over spans beyond the audio it holds for them (120 s) are kept as
// positions only and read from the recording's file at the stop.
TEST(LiveTranscriber, PassedOverSpansBeyondWhatItHoldsAreReadFromTheFile) {
    Live l;
    l.live->start("en");
    // Four full windows whose only words are too uncertain to confirm.
    auto c = l.regularPass(480000);
    for (int i = 0; i < 4; ++i) {
        if (i < 3) l.feed(480000);
        l.answer(c, said({low(0, 29, "x" + std::to_string(i))}));
        if (i < 3) c = l.call();
    }
    EXPECT_EQ(l.live->confirmed(), 1920000);
    // The three held ones are filled while no window is due (the first is with the
    // engine already); the fourth one's audio is not held.
    EXPECT_EQ(l.live->pendingGaps(), 2u);
    for (int i = 0; i < 3; ++i) {
        auto gap = l.call();
        ASSERT_TRUE(gap);
        EXPECT_EQ(gap->samples.size(), i == 0 ? 488000u : 504000u);
        l.answer(gap, said({spoken({{"x" + std::to_string(i), i == 0 ? 10.0 : 11.0, 12.0}})}));
    }
    auto f = l.finish(120000);
    l.recorded(1920000);
    auto rest = l.closingCall(f);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->samples.size(), 496000u);
    l.engine->answer(rest, said({spoken({{"x3", 11, 12}})}));
    ASSERT_TRUE(waitUntil([&] { return f->done; }));
    ASSERT_TRUE(f->result);
    EXPECT_EQ(texts(f->result->segments), (std::vector<std::string>{"x0", "x1", "x2", "x3"}));
}

TEST(LiveTranscriber, ThreeEngineFailuresInARowStopIt) {
    Live l;
    l.live->start("en");
    // fail, fail, success, fail, fail: still running; the failed audio is tried again with more.
    const bool outcomes[] = {false, false, true, false, false};
    size_t expected = 0;
    for (const bool ok : outcomes) {
        auto c = l.regularPass(16000);
        expected += 16000;
        EXPECT_EQ(c->samples.size(), expected);
        if (ok) l.answer(c, said({seg(0, 1, "a"), seg(1.1, 1.5, "b")}));
        else {
            l.engine->fail(c);
            l.settle();
        }
        EXPECT_EQ(l.live->phase(), Phase::running);
        if (ok) expected -= 16000;  // "a" confirmed: the window starts after it
    }
    EXPECT_TRUE(l.logged.empty());
    auto third = l.regularPass(16000);
    l.engine->fail(third, "engine broke");
    l.settle();
    EXPECT_EQ(l.live->phase(), Phase::failed);
    EXPECT_EQ(l.live->statusText(), "rt_stopped");
    EXPECT_EQ(l.live->hypothesis(), "");
    EXPECT_FALSE(l.live->looping());
    EXPECT_EQ(l.logged, std::vector<std::string>{"Quorilo error: engine broke"});
    EXPECT_EQ(l.live->feed().bufferedCount(), 0u);
    EXPECT_EQ(l.live->text(), "a");
}

TEST(LiveTranscriber, NoModelOrFailedPreparationEndsTheLoop) {
    {
        Live l;
        l.model.reset();
        l.live->start("en");
        l.feed(16000);
        l.settle();
        EXPECT_EQ(l.live->phase(), Phase::noModel);
        EXPECT_EQ(l.live->statusText(), "rt_no_model");
        EXPECT_EQ(l.live->feed().bufferedCount(), 0u);
        EXPECT_FALSE(l.live->modelName());
        EXPECT_TRUE(l.logged.empty());
    }
    {
        Live l;
        l.engine->prepareFailure = "no memory";
        l.live->start("en");
        l.feed(16000);
        l.settle();
        EXPECT_EQ(l.live->phase(), Phase::failed);
        EXPECT_EQ(l.live->statusText(), "rt_stopped");
        EXPECT_EQ(l.live->feed().bufferedCount(), 0u);
        EXPECT_EQ(l.logged, std::vector<std::string>{"Quorilo error: no memory"});
        EXPECT_EQ(l.engine->calls(), 0);
    }
}

// More than the closing takes from the audio held (45 s) is read from the
// recording's file instead: one call over all of it, its words in place.
TEST(LiveTranscriber, ClosingPassesCoverTheBacklog) {
    const struct {
        int64_t backlog;
        std::vector<size_t> calls;
        std::vector<std::string> transcript;  // empty: finish gives none
    } cases[] = {
        {4000, {}, {}},
        {4001, {4001}, {"last"}},
        {720000, {480000, 392000}, {"a", "b", "last"}},
        {720001, {720001}, {"every word"}},
    };
    for (const auto& c : cases) {
        Live l;
        l.live->start("en");
        l.feed(c.backlog);
        auto f = l.finish(c.backlog / 16);  // the recording is as long as the audio
        l.recorded(c.backlog);
        std::vector<size_t> seen;
        while (auto call = l.closingCall(f)) {
            seen.push_back(call->samples.size());
            if (call->samples.size() == 480000)
                l.engine->answer(call, said({seg(0, 10, "a"), seg(10, 20.5, "b"), seg(29.2, 29.9, "c")}));
            else if (call->options.wordTimestamps)
                l.engine->answer(call, said({spoken({{"every", 1, 2}, {"word", 44, 44.5}})}));
            else
                l.engine->answer(call, said({seg(0, 0.2, "last")}));
        }
        EXPECT_EQ(seen, c.calls) << c.backlog;
        ASSERT_TRUE(f->done);
        EXPECT_EQ(f->result.has_value(), !c.transcript.empty()) << c.backlog;
        if (f->result) {
            EXPECT_EQ(texts(f->result->segments), c.transcript);
        }
        EXPECT_EQ(l.live->phase(), Phase::off);
        EXPECT_EQ(l.live->hypothesis(), "");
    }
}

// Where the confirmed audio stops more than 1.5 s short of the recording's end
// (the closing left it, or the feed delivered less), the rest is read from the
// recording's file, a second before the confirmed position on: its words after
// that position complete the transcript.
TEST(LiveTranscriber, FinishCoversTheRecordingFromItsFileWhereTheAudioHeldEnds) {
    const struct {
        int64_t readable, durationMs;
        size_t fileCall;  // samples read from the file for the tail; 0: none
        double duration;
        std::vector<std::string> transcript;
    } cases[] = {
        {150000, 10000, 0, 9.375, {"one", "two"}},
        {150000, 11875, 0, 10.875, {"one", "two"}},  // end 174,000: confirmed 150,000 is exactly 1.5 s short
        {150000, 11876, 56016, 11.876, {"one", "two", "three"}},
        {100000, 20000, 236000, 20.0, {"one", "two", "three"}},  // the feed delivered less than the recording
    };
    for (const auto& c : cases) {
        Live l;
        l.live->start("en");
        l.feed(c.readable);
        auto f = l.finish(c.durationMs);
        l.recorded(c.durationMs * 16);
        auto call = l.closingCall(f);
        ASSERT_TRUE(call);
        EXPECT_EQ(static_cast<int64_t>(call->samples.size()), c.readable);
        l.engine->answer(call, said({seg(1, 2, "one"), seg(2, 3, "two")}));
        if (c.fileCall) {
            auto tail = l.closingCall(f);
            ASSERT_TRUE(tail) << c.durationMs;
            EXPECT_EQ(tail->samples.size(), c.fileCall);
            EXPECT_TRUE(tail->options.wordTimestamps);
            // "again" was heard in the margin before the confirmed position.
            l.engine->answer(tail, said({spoken({{"again", 0.2, 0.5}, {"three", 2, 3}})}));
        }
        ASSERT_TRUE(waitUntil([&] { return f->done; }));
        EXPECT_EQ(l.engine->calls(), c.fileCall ? 2 : 1);
        EXPECT_EQ(l.live->phase(), Phase::off);
        EXPECT_FALSE(l.live->holdsEngine());
        EXPECT_TRUE(waitUntil([&] { return l.engine->unloads() == 1; }));
        ASSERT_TRUE(f->result) << c.durationMs;
        const auto& t = *f->result;
        EXPECT_DOUBLE_EQ(t.duration, c.duration);
        EXPECT_EQ(texts(t.segments), c.transcript);
        EXPECT_EQ(t.language, "en");
        EXPECT_EQ(t.engineId, "whispercml");
        EXPECT_EQ(t.modelId, "small");
        EXPECT_TRUE(t.speakers.empty());
        EXPECT_FALSE(t.metrics);
    }
}

// The recording's file read for the tail must reach the recording's end: one
// cut short on the disk after the stop gives no transcript (the batch
// transcriber then takes the note), however much of it was read; one that
// ends within the slack of 1.5 s is whole.
TEST(LiveTranscriber, AFileCutShortIsNotTakenForTheWholeRecording) {
    const struct {
        const char* name;
        int64_t fileSamples;
        bool kept;
    } cases[] = {
        {"whole", 320000, true},
        {"1 s short", 304000, true},
        {"cut to a tenth, before the confirmed position", 32000, false},
        {"cut within the tail", 200000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Live l;
        l.live->start("en");
        l.feed(100000);
        auto f = l.finish(20000);
        l.recorded(c.fileSamples);
        auto call = l.closingCall(f);
        ASSERT_TRUE(call);
        l.engine->answer(call, said({seg(1, 2, "one"), seg(2, 3, "two")}));
        if (c.fileSamples > 100000 - transcription::live::kGapMargin) {
            auto tail = l.closingCall(f);
            ASSERT_TRUE(tail);
            l.engine->answer(tail, said({spoken({{"three", 2, 3}})}));
        }
        ASSERT_TRUE(waitUntil([&] { return f->done; }));
        EXPECT_EQ(f->result.has_value(), c.kept);
        if (!c.kept) {
            ASSERT_FALSE(l.logged.empty());
            EXPECT_NE(l.logged.back().find("the recording's file ends at"), std::string::npos) << l.logged.back();
        }
    }
}

// A regular pass still with the engine when the recording stops is the last
// one when nothing but silence follows its window: its result is whole, and no
// closing pass transcribes that audio again. The transcript is handed over
// before the engine is given back.
TEST(LiveTranscriber, APassUnderWayAtTheStopIsTheLastWhenOnlySilenceFollows) {
    const struct {
        const char* name;
        float after;              // the level after the pass's window
        std::vector<size_t> closing;  // the closing's engine calls
        std::vector<std::string> transcript;
    } cases[] = {
        {"silence after it", 0.0f, {}, {"A", "B"}},
        {"speech after it", 0.1f, {176000}, {"A", "B and more"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Live l;
        l.live->start("en");
        auto pass = l.regularPass(160000);
        l.feed(48000, c.after);
        auto f = l.finish(13000);
        l.engine->holdUnload();
        // Lets the unload go however the case ends, before the transcriber waits for it.
        const std::shared_ptr<void> letGo(nullptr, [e = l.engine](void*) { e->releaseUnload(); });
        l.engine->answer(pass, said({seg(0, 2, "A"), seg(8.5, 9.8, "B")}));
        std::vector<size_t> closing;
        while (auto call = l.closingCall(f)) {
            closing.push_back(call->samples.size());
            l.engine->answer(call, said({seg(0, 6, "B and more")}));
        }
        EXPECT_EQ(closing, c.closing);
        ASSERT_TRUE(f->result);
        EXPECT_EQ(texts(f->result->segments), c.transcript);
        EXPECT_EQ(l.engine->unloads(), 0) << "handed over before the engine is given back";
        l.engine->releaseUnload();
        EXPECT_TRUE(waitUntil([&] { return l.engine->unloads() == 1; }));
    }
}

// A loop resting in its idle wait when the recording stops starts its closing
// pass at once; the wait's own end, later, wakes nothing.
TEST(LiveTranscriber, TheStopCutsTheIdleWaitShort) {
    Live l;
    l.live->start("en");
    l.answer(l.regularPass(160000), said({seg(0, 2, "A"), seg(8.5, 9, "B")}));
    l.feed(8000);  // half a second: no window is due
    l.settle();
    ASSERT_TRUE(l.idle.pending());
    auto f = l.finish(10500);
    ASSERT_TRUE(waitUntil([&] { return l.engine->hasPending(); }))
        << "the closing waits for the idle wait";
    auto last = l.engine->next();
    EXPECT_EQ(last->samples.size(), 136000u);
    l.engine->answer(last, said({seg(6.5, 7, "B"), seg(7.5, 8, "C")}));
    ASSERT_TRUE(waitUntil([&] { return f->done; }));
    while (l.idle.pending()) l.idle.fire();
    EXPECT_EQ(l.engine->calls(), 2);
    ASSERT_TRUE(f->result);
    EXPECT_EQ(texts(f->result->segments), (std::vector<std::string>{"A", "B", "C"}));
}

// While the finish's engine call runs, the note's progress moves (by the pace
// of the engine's earlier calls) instead of standing at 0 until it ends.
TEST(LiveTranscriber, TheNotesProgressMovesDuringTheClosingPass) {
    Live l;
    const int64_t id = l.addNote(6);
    l.live->start("en");
    l.answer(l.regularPass(160000), said({seg(0, 2, "A"), seg(8.5, 9, "B")}));
    l.feed(160000);
    auto f = l.finish(20000);
    l.live->finishing(id);
    auto last = l.closingCall(f);
    ASSERT_TRUE(last);
    EXPECT_EQ(l.lib.note(id)->status, library::TranscriptStatus::running);
    EXPECT_TRUE(waitUntil([&] { return l.lib.note(id)->progress > 0.5; })) << l.lib.note(id)->progress;
    EXPECT_LT(l.lib.note(id)->progress, 1.0);
    l.engine->answer(last, said({seg(0, 2, "B")}));
    ASSERT_TRUE(waitUntil([&] { return f->done; }));
    ASSERT_TRUE(l.live->adopt(f->result, id));
    EXPECT_EQ(l.lib.note(id)->progress, 1.0);
}

// A finish that waits for the recording's file (the audio held covers none of
// it) ends at once with nothing when it is cancelled, dismissed or the program quits.
TEST(LiveTranscriber, AFinishWaitingForTheFileEndsWhenItIsCalledOff) {
    const struct {
        const char* name;
        std::function<void(LiveTranscriber&, int64_t)> callOff;
    } cases[] = {
        {"cancel", [](LiveTranscriber& live, int64_t) { live.cancel(); }},
        {"dismiss", [](LiveTranscriber& live, int64_t id) { live.dismiss(id); }},
        {"quit", [](LiveTranscriber& live, int64_t) { live.quitting(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Live l;
        const int64_t id = l.addNote(5);
        l.live->start("en");
        l.settle();
        auto f = l.finish(10000);
        l.live->finishing(id);
        ASSERT_TRUE(waitUntil([&] { return !l.live->looping(); }));
        ASSERT_FALSE(f->done);
        c.callOff(*l.live, id);
        ASSERT_TRUE(f->done);
        EXPECT_FALSE(f->result);
        EXPECT_EQ(l.engine->calls(), 0);
        // Only the quit leaves the note queued; the others leave it as the cancel made it.
        EXPECT_FALSE(l.live->adopt(f->result, id));
        EXPECT_EQ(l.lib.note(id)->status == library::TranscriptStatus::queued, std::string(c.name) == "quit");
    }
}

TEST(LiveTranscriber, FinishWithoutALoopGivesNothingAtOnce) {
    Live l;
    auto f = l.finish(5000);
    EXPECT_TRUE(f->done);
    EXPECT_FALSE(f->result);
    EXPECT_EQ(l.live->phase(), Phase::off);

    l.live->start("en");
    l.feed(20000);
    l.live->cancel();
    auto g = l.finish(5000);
    EXPECT_TRUE(g->done);
    EXPECT_FALSE(g->result);
}

TEST(LiveTranscriber, AdoptMakesTheLiveTranscriptTheNotes) {
    Live l;
    const int64_t plain = l.addNote(1);
    const int64_t german = l.addNote(2, "de");
    l.live->start(std::nullopt);  // a downloaded model detects the language
    l.feed(80000);
    auto f = l.finish(5000);
    auto call = l.closingCall(f);
    l.engine->answer(call, said({seg(0, 4.8, "hallo welt")}, "de-AT", 5.0));
    ASSERT_TRUE(waitUntil([&] { return f->done; }));
    ASSERT_TRUE(f->result);
    EXPECT_EQ(f->result->language, "de");

    EXPECT_FALSE(l.live->adopt(std::nullopt, plain));
    l.prefs.setDiarization(true);
    EXPECT_FALSE(l.live->adopt(f->result, plain)) << "speakers are wanted: the batch transcriber runs";
    EXPECT_FALSE(l.lib.transcript(plain));
    EXPECT_TRUE(l.hook.notes.empty());
    l.prefs.setDiarization(false);

    ASSERT_TRUE(l.live->adopt(f->result, plain));
    ASSERT_TRUE(l.live->adopt(f->result, german));
    ASSERT_TRUE(l.live->adopt(f->result, 77)) << "no such note: the file and the hook all the same";
    EXPECT_EQ(l.lib.transcript(plain), f->result);
    EXPECT_TRUE(std::filesystem::exists(l.paths.transcripts() / "1.json"));
    const auto n = *l.lib.note(plain);
    EXPECT_EQ(n.status, library::TranscriptStatus::done);
    EXPECT_EQ(n.progress, 1);
    EXPECT_EQ(n.modelId, "whispercml/small");
    EXPECT_EQ(n.detectedLanguage, "de");
    EXPECT_EQ(n.preview, "hallo welt");
    EXPECT_FALSE(l.lib.note(german)->detectedLanguage) << "a note with a language keeps it";
    EXPECT_EQ(l.hook.notes, (std::vector<int64_t>{plain, german, 77}));
}

TEST(LiveTranscriber, CancelDropsAPassStillWithTheEngine) {
    Live l;
    l.engine->ignoreStop = true;
    l.live->start("en");
    auto c = l.regularPass(160000);
    l.live->cancel();
    EXPECT_EQ(l.live->phase(), Phase::off);
    EXPECT_TRUE(l.live->segments().empty());
    EXPECT_EQ(l.live->hypothesis(), "");
    EXPECT_EQ(l.live->statusText(), std::nullopt);
    spin(50ms);
    EXPECT_EQ(l.engine->unloads(), 0) << "the unload waits for the transcription on the same engine";
    l.engine->answer(c, said({seg(0, 1, "late"), seg(2, 3, "result")}));
    EXPECT_TRUE(waitUntil([&] { return l.engine->unloads() == 1; }));
    spin(50ms);
    EXPECT_TRUE(l.live->segments().empty());
    EXPECT_EQ(l.live->hypothesis(), "");
    EXPECT_EQ(l.live->phase(), Phase::off);
    EXPECT_EQ(l.engine->calls(), 1);
}

TEST(LiveTranscriber, StartReplacesARunningLiveTranscription) {
    Live l;
    l.live->start("en");
    auto c = l.regularPass(160000);
    l.answer(c, said({seg(0, 2, "old"), seg(3, 4, "tail")}));
    ASSERT_EQ(l.live->text(), "old");
    auto pending = l.regularPass(16000);
    l.live->start("en");
    EXPECT_EQ(l.live->phase(), Phase::loading);
    EXPECT_TRUE(l.live->segments().empty());
    EXPECT_EQ(l.live->hypothesis(), "");
    EXPECT_EQ(l.live->feed().readable(), 0);
    EXPECT_EQ(l.live->confirmed(), 0);
    EXPECT_TRUE(waitUntil([&] { return l.engine->unloads() >= 1; }));
    EXPECT_TRUE(waitUntil([&] { return l.live->phase() == Phase::running && l.idle.pending(); }));
    auto fresh = l.regularPass(16000);
    EXPECT_EQ(fresh->samples.size(), 16000u);
    l.answer(fresh, said({seg(0, 0.5, "new")}));
    EXPECT_EQ(l.live->hypothesis(), "new");
    EXPECT_TRUE(l.live->segments().empty());
}

// A failed final pass leaves the rest of the recording out; finish must not
// present the transcript as covering it.
TEST(LiveTranscriber, FailedFinalPassIsNeitherSkippedNorAdopted) {
    Live l;
    const int64_t id = l.addNote(5);
    l.live->start("en");
    auto c = l.regularPass(200000);
    l.answer(c, said({seg(0, 5, "a"), seg(5, 10.5, "b"), seg(11.5, 12, "c")}));
    ASSERT_EQ(l.live->confirmed(), 168000);
    auto f = l.finish(12500);
    auto last = l.closingCall(f);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->samples.size(), 32000u);
    l.engine->fail(last);
    ASSERT_TRUE(waitUntil([&] { return f->done; }));
    EXPECT_FALSE(f->result);
    EXPECT_EQ(l.live->confirmed(), 168000) << "the failed audio is not confirmed";
    EXPECT_EQ(l.engine->calls(), 2);
    EXPECT_FALSE(l.live->adopt(f->result, id));
    EXPECT_EQ(l.lib.note(id)->status, library::TranscriptStatus::none);
}

// Segments that end at the window's start must not hold the closing in place
// (it would run forever) nor be confirmed twice.
TEST(LiveTranscriber, ClosingPassWithSegmentsAtItsStartStillAdvances) {
    Live l;
    l.live->start("en");
    l.feed(720000);
    auto f = l.finish(45000);
    auto first = l.closingCall(f);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->samples.size(), 480000u);
    l.engine->answer(first, said({seg(0, 0, "a"), seg(0, 0, "b"), seg(5, 29.9, "c")}));
    auto second = l.closingCall(f);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->samples.size(), 240000u);
    l.engine->answer(second, said({seg(0, 0, "d")}));
    ASSERT_TRUE(waitUntil([&] { return f->done; }));
    ASSERT_TRUE(f->result);
    EXPECT_EQ(texts(f->result->segments), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(f->result->segments[3].id, 3);
    EXPECT_DOUBLE_EQ(f->result->segments[3].start, 30.0);
    EXPECT_EQ(l.engine->calls(), 2);
}

// Where a regular pass's confirmed position moves past words it did not append
// (too low a confidence, or left as the hypothesis of a full window), that span
// is transcribed again, with a second of audio on each side, as soon as no
// window is due; its words go in place and the transcript is handed over. A gap
// pass that fails leaves the note to the batch transcriber.
TEST(LiveTranscriber, WordsPassedOverAreTranscribedAgainAndPutInPlace) {
    struct Pass {
        int64_t fed;  // new samples before the pass
        stt::Transcript reply;
    };
    struct GapCall {
        size_t samples;                        // the span and its margins
        std::optional<stt::Transcript> reply;  // none: the engine fails
    };
    const Pass aThenB{160000, said({seg(0, 2, "A"), seg(8.5, 9, "B")})};  // confirms A up to 32,000
    const struct {
        const char* name;
        std::vector<Pass> passes;
        std::vector<GapCall> gapCalls;
        std::vector<std::string> transcript;  // empty: finish gives none
    } cases[] = {
        {"a low segment between confirmed ones",
         {{160000, said({seg(0, 2, "A"), low(2, 4, "lost"), seg(4, 6, "B"), seg(8, 9, "C")})}},
         {{64000,
           said({spoken({{"A", 0.2, 0.9}, {"lost", 1.2, 1.6}, {"again", 1.7, 2.8}, {"B", 3.1, 3.9}})})}},
         {"A", "lost again", "B", "last"}},
        {"nothing kept in 12 s",
         {{192000, said({low(1, 5, "lost"), seg(5, 8, "")})}},
         {{104000, said({spoken({{"lost", 2, 4}})})}},
         {"lost", "last"}},
        {"a full window that confirms nothing",
         {aThenB, {344000, said({seg(28.6, 29.1, "one"), seg(29.2, 29.4, "two")})}},
         {{38400, said({spoken({{"one", 1.1, 1.5}, {"two", 1.6, 1.9}})})}},
         {"A", "one two"}},
        {"a full window that confirms its one kept segment",
         {aThenB, {344000, said({seg(0, 5, "C"), low(6, 7, "x")})}},
         {{64000, said({spoken({{"x", 1.2, 1.8}})})}},
         {"A", "C", "x"}},
        {"a low segment at the window's start, heard with the audio before it",
         {aThenB, {16000, said({low(0, 1, "x"), seg(1.5, 3, "D"), seg(8, 8.5, "E")})}},
         {{56000, said({spoken({{"x", 1.2, 1.8}})})}},
         {"A", "x", "D", "last"}},
        {"a gap pass that fails",
         {{160000, said({seg(0, 2, "A"), low(2, 4, "lost"), seg(4, 6, "B"), seg(8, 9, "C")})}},
         {{64000, std::nullopt}},
         {}},
    };
    for (const auto& c : cases) {
        Live l;
        const int64_t id = l.addNote(3);
        l.live->start("en");
        int64_t fed = 0;
        for (const auto& p : c.passes) {
            l.answer(l.regularPass(p.fed), p.reply);
            fed += p.fed;
        }
        for (const auto& g : c.gapCalls) {
            auto call = l.call();
            ASSERT_TRUE(call) << c.name;
            EXPECT_EQ(call->samples.size(), g.samples) << c.name;
            EXPECT_TRUE(call->options.wordTimestamps) << c.name;
            if (g.reply)
                l.answer(call, *g.reply);
            else
                l.engine->fail(call);
        }
        EXPECT_EQ(l.live->pendingGaps(), 0u) << c.name;
        const bool gap = c.transcript.empty();
        auto f = l.finish(fed / 16);
        while (auto call = l.closingCall(f)) {
            EXPECT_FALSE(gap) << c.name << ": a transcript with a gap needs no closing pass";
            l.engine->answer(call, said({seg(0, 0.2, "last")}));
        }
        ASSERT_TRUE(waitUntil([&] { return f->done; }));
        EXPECT_EQ(f->result.has_value(), !gap) << c.name;
        if (f->result) {
            EXPECT_EQ(texts(f->result->segments), c.transcript) << c.name;
            for (size_t i = 0; i < f->result->segments.size(); ++i)
                EXPECT_EQ(f->result->segments[i].id, static_cast<int64_t>(i)) << c.name;
        }
        EXPECT_EQ(l.live->adopt(f->result, id), !gap) << c.name;
        EXPECT_EQ(l.lib.note(id)->status,
                  gap ? library::TranscriptStatus::none : library::TranscriptStatus::done)
            << c.name;
        EXPECT_EQ(l.live->phase(), Phase::off);
        EXPECT_EQ(l.live->hypothesis(), "") << c.name;
    }
}

// Where the next window is due as soon as a pass ends (a busy machine), a span
// passed over is still filled before that window while the loop keeps up, so it
// does not wait for the stop; with a whole window's backlog, the window goes first.
TEST(LiveTranscriber, PassedOverWordsDoNotWaitForAnIdleMomentWhileTheLoopKeepsUp) {
    const struct {
        const char* name;
        int64_t fedDuringThePass;
        bool gapFirst;
    } cases[] = {
        {"two seconds came in", 32000, true},
        {"a whole window came in", 416000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Live l;
        l.live->start("en");
        auto pass = l.regularPass(160000);
        l.feed(c.fedDuringThePass);
        // Confirms A and B (up to 96,000), passing over "lost".
        l.engine->answer(pass, said({seg(0, 2, "A"), low(2, 4, "lost"), seg(4, 6, "B"), seg(8, 9, "C")}));
        auto next = l.call();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->options.wordTimestamps, c.gapFirst);
        EXPECT_EQ(next->samples.size(), c.gapFirst ? 64000u : 480000u);
        EXPECT_EQ(l.live->pendingGaps(), c.gapFirst ? 0u : 1u);
        const stt::Transcript again = said({spoken({{"lost", 1.2, 1.6}, {"again", 1.7, 2.8}})});
        if (c.gapFirst) {
            l.answer(next, again);
            EXPECT_EQ(texts(l.live->segments()), (std::vector<std::string>{"A", "lost again", "B"}));
        } else {
            l.answer(next, said({seg(0, 0.5, "C")}));
            l.answer(l.call(), again);
        }
        auto f = l.finish((160000 + c.fedDuringThePass) / 16);
        while (auto call = l.closingCall(f)) {
            EXPECT_FALSE(call->options.wordTimestamps) << "no gap is left for the stop";
            l.engine->answer(call, said({seg(0, 0.5, "C")}));
        }
        ASSERT_TRUE(f->result);
        EXPECT_EQ(texts(f->result->segments), (std::vector<std::string>{"A", "lost again", "B", "C"}));
    }
}

// The recogniser's confidences on real speech may fall under the minimum in the
// closing pass too: the words it drops are transcribed again before the
// transcript is handed over, so it still ends where the recording does.
TEST(LiveTranscriber, FinalPassThatDropsWordsFillsThemBeforeTheEnd) {
    const struct {
        const char* name;
        stt::Transcript reply;
        size_t gapSamples;      // 0: no gap pass
        stt::Transcript again;  // the gap pass's reply, words in the margins included
        std::vector<std::string> transcript;
    } cases[] = {
        {"its only segment at 0.29",
         said({low(0, 1.5, "and so my fellow")}),
         64000,
         said({spoken({{"b", 0.2, 0.5},
                       {"and", 1.0, 1.2},
                       {"so", 1.3, 1.5},
                       {"my", 1.6, 1.8},
                       {"fellow", 1.9, 2.4}})}),
         {"a", "and so my fellow"}},
        {"a low segment after a kept one",
         said({seg(0, 1, "ask not"), low(1, 1.9, "what")}),
         54400,
         said({spoken({{"ask", 0.1, 0.4}, {"not", 0.5, 0.9}, {"what", 1.2, 1.8}})}),
         {"a", "ask not", "what"}},
        {"low segments without words", said({low(0, 1, ""), low(1, 2, " ")}), 0, {}, {"a"}},
        {"nothing dropped", said({low(0, 1.5, "and so my fellow", 0.3f)}), 0, {}, {"a", "and so my fellow"}},
    };
    for (const auto& c : cases) {
        Live l;
        const int64_t id = l.addNote(4);
        l.live->start("en");
        l.answer(l.regularPass(160000), said({seg(0, 2, "a"), seg(8.5, 9, "b")}));
        ASSERT_EQ(l.live->confirmed(), 32000) << c.name;
        auto f = l.finish(10000);
        auto last = l.closingCall(f);
        ASSERT_TRUE(last) << c.name;
        EXPECT_EQ(last->samples.size(), 128000u) << c.name;
        l.engine->answer(last, c.reply);
        if (c.gapSamples) {
            auto again = l.closingCall(f);
            ASSERT_TRUE(again) << c.name;
            EXPECT_EQ(again->samples.size(), c.gapSamples) << c.name;
            l.engine->answer(again, c.again);
        }
        ASSERT_TRUE(waitUntil([&] { return f->done; }));
        EXPECT_EQ(l.live->confirmed(), 160000) << c.name;
        ASSERT_TRUE(f->result) << c.name;
        EXPECT_EQ(texts(f->result->segments), c.transcript) << c.name;
        EXPECT_TRUE(l.live->adopt(f->result, id)) << c.name;
        EXPECT_EQ(l.engine->calls(), c.gapSamples ? 3 : 2) << c.name;
    }
}
