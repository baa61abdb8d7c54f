// The recogniser engine against a scripted recogniser: chunking, time shifts,
// the result-handler rules, request settings, preparation and cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "stt/engines/apple_speech_engine.h"
#include "stt/stt_error.h"

using namespace quorilo::stt;
using namespace std::chrono_literals;

namespace {

// Runs a chunking engine against a recogniser that answers each request from a list of Responders,
// then checks transcripts, requests, progress and errors. recognitionTask stores the request and
// picks the Responder by its index. A Responder may call the result handler before it returns the
// task, from a thread of its own, or only after a cancel. FakePlatform hands out the same
// FakeRecognizer for a locale each time, so its counters and requests survive an unload and can be
// read after the call. The script must be filled before transcribe is called.
class FakeTask : public RecognitionTask {
public:
    explicit FakeTask(std::function<void()> onCancel = {}) : onCancel_(std::move(onCancel)) {}
    ~FakeTask() override {
        // Destroying a joinable std::thread would terminate the program. The thread must not own
        // the last reference to its task, since it would then be joining itself.
        if (thread.joinable()) thread.join();
    }
    void cancel() override {
        // Atomic because the cancel can come from a different thread than the one that started the
        // task.
        cancelled = true;
        if (onCancel_) onCancel_();
    }
    std::atomic<bool> cancelled{false};
    std::thread thread;

private:
    std::function<void()> onCancel_;
};

// How the fake answers one request: given the request and its handler, returns the task.
using Responder = std::function<std::shared_ptr<RecognitionTask>(const RecognitionRequest&,
                                                                  const RecognitionResultHandler&)>;

RecognitionResult finalResult(std::vector<RecognizedSegment> segments) { return {true, std::move(segments)}; }

// The handler runs before the task is returned, so the engine has to accept an answer while it
// does not yet hold the task. The result is a local variable, and its pointer is good only during
// the handler call.
Responder answer(std::vector<RecognizedSegment> segments) {
    return [segments](const RecognitionRequest&, const RecognitionResultHandler& handler) {
        auto r = finalResult(segments);
        handler(&r, nullptr);
        return std::make_shared<FakeTask>();
    };
}

// Like answer(), this calls the handler before returning. The engine decides by the code whether
// the chunk is skipped or the transcription fails.
Responder fail(long code, std::string description) {
    return [=](const RecognitionRequest&, const RecognitionResultHandler& handler) {
        RecognitionError e{"test", code, description};
        handler(nullptr, &e);
        return std::make_shared<FakeTask>();
    };
}

class FakeRecognizer : public SpeechRecognizer {
public:
    bool onDevice = true;
    bool available = true;
    int loads = 0;
    // Holds whole requests with their audio, so chunk sizes can be checked afterwards. A reference
    // into it lasts only until the next request is added.
    std::vector<RecognitionRequest> requests;
    std::vector<Responder> script;  // one per request; silence after the end

    bool supportsOnDeviceRecognition() const override { return onDevice; }
    bool isAvailable() const override { return available; }
    void load() override { ++loads; }
    std::shared_ptr<RecognitionTask> recognitionTask(RecognitionRequest request,
                                                     RecognitionResultHandler handler) override {
        requests.push_back(request);
        // Taken after the push, so the first request has index 0 and matches script[0].
        const size_t i = requests.size() - 1;
        if (i < script.size()) return script[i](requests.back(), handler);
        // A final result without words, so a test that leaves the script empty still gets an
        // answer for each chunk and never hangs.
        return answer({})(requests.back(), handler);
    }
};

class FakePlatform : public SpeechRecognizerPlatform {
public:
    bool authorized = true;
    bool grant = true;
    int authorizationRequests = 0;
    int recognizersMade = 0;
    std::map<std::string, std::shared_ptr<FakeRecognizer>> recognizers;
    std::vector<std::string> supported;

    FakePlatform() { recognizers["en-US"] = std::make_shared<FakeRecognizer>(); }
    FakeRecognizer& en() { return *recognizers["en-US"]; }

    bool isAuthorized() override { return authorized; }
    bool requestAuthorization() override {
        ++authorizationRequests;
        // The answer is remembered, so after a grant isAuthorized() is true and there is no reason
        // to ask again.
        authorized = grant;
        return grant;
    }
    std::vector<std::string> supportedLocales() override { return supported; }
    std::shared_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override {
        auto it = recognizers.find(locale);
        // Null stands for a locale without a recogniser; the engine turns it into
        // languageNotSupported. Only successful calls are counted.
        if (it == recognizers.end()) return nullptr;
        ++recognizersMade;
        return it->second;
    }
};

// Has no lock, so it suits only reports that do not overlap. The tests read the list after
// transcribe has returned.
struct Reports {
    std::vector<STTProgress> all;
    ProgressCallback callback() {
        return [this](const STTProgress& p) { all.push_back(p); };
    }
};

std::vector<float> silence(size_t n) { return std::vector<float>(n, 0.0f); }

}  // namespace

TEST(AppleSpeechEngine, InfoFollowsLanguage) {
    auto platform = std::make_shared<FakePlatform>();
    AppleSpeechEngine en("en", platform);
    EngineInfo info = en.info();
    EXPECT_EQ(info.engineId, "apple.speech");
    EXPECT_EQ(info.modelId, "en-US");
    EXPECT_EQ(info.displayName, "PocketSphinx (on-device)");
    EXPECT_EQ(info.languages, (std::vector<std::string>{"en"}));
    EXPECT_TRUE(info.supportsWordTimestamps && info.supportsVocabulary && info.isOnDevice);
    EXPECT_FALSE(info.supportsTranslation || info.supportsLanguageDetection);
    EXPECT_EQ(en.locale(), "en-US");
    EXPECT_EQ(en.chunkSeconds(), 55.0);
    // The language is the lower-cased part before the separator, while the locale stays exactly as
    // it was given.
    EXPECT_EQ(AppleSpeechEngine("PT_br", platform).info().languages, (std::vector<std::string>{"pt"}));
    EXPECT_EQ(AppleSpeechEngine("PT_br", platform).locale(), "PT_br");
    EXPECT_FALSE(en.isReady());
    EXPECT_EQ(platform->recognizersMade, 0);  // creation touches nothing
    EXPECT_THROW(en.setChunkSeconds(0), std::invalid_argument);
    // NaN needs a check of its own kind, as a plain comparison such as NaN <= 0 is false and would
    // let it through.
    EXPECT_THROW(en.setChunkSeconds(std::nan("")), std::invalid_argument);
}

TEST(AppleSpeechEngine, ChunkBoundariesAndProgress) {
    struct Case {
        size_t samples;
        std::vector<size_t> requestSizes;
        std::vector<double> fractions;
    };
    // A chunk of 55 s at 16000 samples per second is 880000 samples. One sample more makes a
    // second chunk of size 1, and the first report is then 880000 / 880001.
    const std::vector<Case> cases = {
        {880000, {880000}, {1.0}},
        {880001, {880000, 1}, {880000.0 / 880001.0, 1.0}},
        {16000, {16000}, {1.0}},
    };
    for (const auto& c : cases) {
        // A fresh platform for each case, since the recogniser keeps its requests across engines.
        auto platform = std::make_shared<FakePlatform>();
        AppleSpeechEngine engine("en", platform);
        Reports reports;
        Transcript t = engine.transcribe(silence(c.samples), {}, reports.callback());
        std::vector<size_t> got;
        for (const auto& r : platform->en().requests) got.push_back(r.buffer.size());
        EXPECT_EQ(got, c.requestSizes) << c.samples;
        // Fatal, because the loop below indexes the reports by the expected count.
        ASSERT_EQ(reports.all.size(), c.fractions.size());
        for (size_t i = 0; i < c.fractions.size(); ++i) {
            EXPECT_EQ(reports.all[i].phase, STTProgress::Phase::transcribing);
            EXPECT_DOUBLE_EQ(*reports.all[i].fraction, c.fractions[i]);
        }
        EXPECT_DOUBLE_EQ(t.duration, c.samples / 16000.0);
    }
}

TEST(AppleSpeechEngine, WordsShiftedByChunkStartAndGroupedOnce) {
    auto platform = std::make_shared<FakePlatform>();
    // Chunks start at 0, 55 and 110 s. "one" ends at 54.5 and "two" starts at 55.2, a gap of 0.7
    // s, so they share a segment. "three." starts at 112.0, long after "two" ends at 55.5, and
    // opens a new one.
    platform->en().script = {
        answer({{"one", 54.0, 0.5, 0.9f}}),
        answer({{"two", 0.2, 0.3, 0.0f}}),  // within 1 s of "one": same segment across the boundary
        answer({{"three.", 2.0, 0.4, 0.5f}}),
    };
    AppleSpeechEngine engine("en", platform);
    Reports reports;
    Transcript t = engine.transcribe(silence(3 * 880000), {}, reports.callback());
    ASSERT_EQ(t.segments.size(), 2u);
    const Segment& first = t.segments[0];
    EXPECT_EQ(first.id, 0);
    EXPECT_EQ(first.text, "one two");
    EXPECT_DOUBLE_EQ(first.words[1].start, 55.2);
    EXPECT_EQ(first.words[1].confidence, std::nullopt);  // a confidence of 0 means none
    // Words without a confidence stay out of the mean; counting the 0 would give 0.45.
    EXPECT_EQ(first.confidence, 0.9f);
    const Word& third = t.segments[1].words.at(0);
    EXPECT_DOUBLE_EQ(third.start, 112.0);
    EXPECT_DOUBLE_EQ(third.end, 112.4);
    EXPECT_EQ(t.segments[1].id, 1);
    EXPECT_EQ(t.language, "en");
    EXPECT_EQ(t.engineId, "apple.speech");
    EXPECT_EQ(t.modelId, "en-US");
    EXPECT_TRUE(t.speakers.empty());
    EXPECT_EQ(t.metrics, std::nullopt);
    ASSERT_EQ(reports.all.size(), 3u);
    // Each report carries the text of the chunks so far, not only that of the latest one.
    EXPECT_EQ(reports.all[0].partialText, "one");
    EXPECT_EQ(reports.all[2].partialText, "one two three.");
}

TEST(AppleSpeechEngine, ResultHandlerResumesOnceFromAnyThread) {
    auto platform = std::make_shared<FakePlatform>();
    platform->en().script = {[](const RecognitionRequest&, const RecognitionResultHandler& handler) {
        auto task = std::make_shared<FakeTask>();
        // The handler is captured by value because the reference passed to the Responder need not
        // outlive this call.
        task->thread = std::thread([handler] {
            // Makes it likely that the engine is already waiting when the first call arrives.
            std::this_thread::sleep_for(20ms);
            RecognitionResult partial{false, {{"wrong", 0, 1, 0.5f}}};
            handler(&partial, nullptr);                 // not final: ignored
            handler(nullptr, nullptr);                  // nothing: ignored
            RecognitionResult done = finalResult({{" hello", 0.1, 0.4, 0.7f}, {" there", 0.5, 0.3, 0.6f}});
            handler(&done, nullptr);
            RecognitionResult late = finalResult({{"late", 0, 1, 1}});
            handler(&late, nullptr);                    // after the answer: nothing changes
            RecognitionError e{"test", 1, "late failure"};
            handler(nullptr, &e);
        });
        return task;
    }};
    AppleSpeechEngine engine("en", platform);
    Transcript t = engine.transcribe(silence(16000), {});
    ASSERT_EQ(t.segments.size(), 1u);
    // The parts join to " hello there", and only the segment text is trimmed.
    EXPECT_EQ(t.segments[0].text, "hello there");
    EXPECT_EQ(t.segments[0].words[0].text, " hello");  // word texts stay untrimmed
    EXPECT_DOUBLE_EQ(t.segments[0].words[1].end, 0.8);
}

TEST(AppleSpeechEngine, NoSpeechErrorsSkipTheChunk) {
    auto platform = std::make_shared<FakePlatform>();
    // One answer for each of the three 1 s chunks. Codes 1110 and 203 both count as a chunk
    // without words and not as a failure.
    platform->en().script = {fail(1110, "No speech detected"), fail(203, "Retry"), answer({{"yes", 0, 0.5, 1}})};
    AppleSpeechEngine engine("en", platform);
    engine.setChunkSeconds(1.0);
    Reports reports;
    Transcript t = engine.transcribe(silence(48000), {}, reports.callback());
    ASSERT_EQ(t.segments.size(), 1u);
    // The word is at 0 in its own chunk, so a start of 2.0 shows that skipped chunks still advance
    // the time offset.
    EXPECT_DOUBLE_EQ(t.segments[0].start, 2.0);
    EXPECT_EQ(reports.all.size(), 3u);  // progress also for the silent chunks
    EXPECT_EQ(reports.all[0].partialText, "");
}

TEST(AppleSpeechEngine, OtherErrorsFailWithTheirDescription) {
    auto platform = std::make_shared<FakePlatform>();
    // There are three chunks but only two answers, as the third request must never be made. The
    // word of the first chunk is lost with the exception.
    platform->en().script = {answer({{"kept", 0, 0.5, 1}}), fail(7, "The recogniser broke")};
    AppleSpeechEngine engine("en", platform);
    engine.setChunkSeconds(1.0);
    try {
        engine.transcribe(silence(48000), {});
        FAIL() << "expected an error";
    } catch (const STTError& e) {
        EXPECT_EQ(e.kind(), STTError::Kind::underlying);
        // The recogniser's description is passed on without a prefix.
        EXPECT_STREQ(e.what(), "The recogniser broke");
    }
    EXPECT_EQ(platform->en().requests.size(), 2u);  // the loop stopped at the failure
    EXPECT_TRUE(engine.isReady());                  // the recogniser stays held
}

TEST(AppleSpeechEngine, RequestSettings) {
    auto platform = std::make_shared<FakePlatform>();
    AppleSpeechEngine engine("en", platform);
    STTOptions options;
    // More terms than a request takes: the list is cut to its first 100, so term99 is the last one
    // kept.
    for (int i = 0; i < 150; ++i) options.vocabulary.push_back("term" + std::to_string(i));
    options.addPunctuation = false;
    options.language = "de";  // ignored: the engine's language is fixed at creation
    Transcript t = engine.transcribe(silence(100), options);
    // Refers into the request list. The second transcribe call below adds to that list and may
    // move its elements, so the checks on this reference have to stay above it.
    const RecognitionRequest& r = platform->en().requests.at(0);
    ASSERT_EQ(r.contextualStrings.size(), 100u);
    EXPECT_EQ(r.contextualStrings.front(), "term0");
    EXPECT_EQ(r.contextualStrings.back(), "term99");
    EXPECT_FALSE(r.addsPunctuation);
    EXPECT_TRUE(r.requiresOnDeviceRecognition);
    EXPECT_FALSE(r.shouldReportPartialResults);
    EXPECT_EQ(r.taskHint, RecognitionRequest::TaskHint::dictation);
    EXPECT_EQ(r.sampleRate, 16000);
    EXPECT_EQ(t.language, "en");

    // A list below the limit is passed whole.
    options.vocabulary.resize(3);
    options.addPunctuation = true;
    engine.transcribe(silence(100), options);
    EXPECT_EQ(platform->en().requests.at(1).contextualStrings.size(), 3u);
    EXPECT_TRUE(platform->en().requests.at(1).addsPunctuation);
}

TEST(AppleSpeechEngine, PrepareAndUnload) {
    auto platform = std::make_shared<FakePlatform>();
    platform->authorized = false;
    AppleSpeechEngine engine("en", platform);
    engine.prepare();
    // Must change nothing: permission, recogniser and model load each stay at one call.
    engine.prepare();
    EXPECT_EQ(platform->authorizationRequests, 1);
    EXPECT_EQ(platform->recognizersMade, 1);
    EXPECT_EQ(platform->en().loads, 1);
    EXPECT_TRUE(engine.isReady());
    platform->en().available = false;
    // Readiness depends on the recogniser's present availability as well as on having been
    // prepared, so it can change without a call to the engine.
    EXPECT_FALSE(engine.isReady());
    platform->en().available = true;
    engine.unload();
    EXPECT_FALSE(engine.isReady());
    // Even a call without samples prepares the engine first, so a second recogniser is requested
    // and the engine is ready afterwards.
    engine.transcribe({}, {});
    EXPECT_EQ(platform->recognizersMade, 2);
    EXPECT_TRUE(engine.isReady());
}

TEST(AppleSpeechEngine, PrepareFailures) {
    // Checks the error and also that the engine is not ready after it, so a failed preparation
    // leaves nothing half done that looks usable.
    auto expectError = [](AppleSpeechEngine& engine, STTError::Kind kind, const std::string& message) {
        try {
            engine.prepare();
            FAIL() << "expected " << message;
        } catch (const STTError& e) {
            EXPECT_EQ(e.kind(), kind);
            EXPECT_EQ(e.message(), message);
        }
        EXPECT_FALSE(engine.isReady());
    };
    auto platform = std::make_shared<FakePlatform>();
    platform->authorized = false;
    platform->grant = false;
    AppleSpeechEngine denied("en", platform);
    expectError(denied, STTError::Kind::notAuthorized, "Speech recognition permission was not granted.");

    platform = std::make_shared<FakePlatform>();
    // The fake platform knows only "en-US" unless a test adds more, so makeRecognizer returns null
    // for this locale.
    AppleSpeechEngine unknown("xx-YY", platform);
    expectError(unknown, STTError::Kind::languageNotSupported, "Language not supported by this engine: xx-YY");

    // A recogniser exists for this locale, but it cannot work on the device, which gives a
    // different error kind than having none.
    platform->en().onDevice = false;
    AppleSpeechEngine remote("en", platform);
    expectError(remote, STTError::Kind::engineUnavailable,
                "Engine unavailable: No on-device PocketSphinx model for en-US on this device");
    // The on-device check comes before the load, so no model is loaded that could not be used.
    EXPECT_EQ(platform->en().loads, 0);
}

TEST(AppleSpeechEngine, EmptySamplesMakeNoRequest) {
    auto platform = std::make_shared<FakePlatform>();
    AppleSpeechEngine engine("en", platform);
    Reports reports;
    // No samples make no chunks, and so neither a request nor a progress report. The transcript
    // still names its model.
    Transcript t = engine.transcribe({}, {}, reports.callback());
    EXPECT_TRUE(t.segments.empty());
    EXPECT_EQ(t.duration, 0);
    EXPECT_EQ(t.modelId, "en-US");
    EXPECT_TRUE(platform->en().requests.empty());
    EXPECT_TRUE(reports.all.empty());
}

TEST(AppleSpeechEngine, CancellationBeforeAndInsideAChunk) {
    {
        auto platform = std::make_shared<FakePlatform>();
        AppleSpeechEngine engine("en", platform);
        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(engine.transcribe(silence(100), {}, {}, stop.get_token()), CancellationError);
        // The stop is noticed before the first chunk is handed to the recogniser.
        EXPECT_TRUE(platform->en().requests.empty());
    }
    // A recogniser that answers only when cancelled, with an error of its own.
    auto blockingTask = [](const RecognitionRequest&, const RecognitionResultHandler& handler) {
        auto task = std::make_shared<FakeTask>([handler] {
            // Answers from another thread, so cancel() can return before the handler runs. The
            // thread is detached and owns a copy of the handler, so it does not depend on the task
            // still being there.
            std::thread([handler] {
                RecognitionError e{"test", 301, "Recognition request was canceled"};
                handler(nullptr, &e);
            }).detach();
        });
        return task;
    };
    {
        auto platform = std::make_shared<FakePlatform>();
        platform->en().script = {blockingTask};
        AppleSpeechEngine engine("en", platform);
        std::stop_source stop;
        // Stops from outside after 50 ms, when the engine is normally waiting inside the chunk.
        // Without the cancel this recogniser would never answer.
        std::thread canceller([&] {
            std::this_thread::sleep_for(50ms);
            stop.request_stop();
        });
        const auto t0 = std::chrono::steady_clock::now();
        // The recogniser answers the cancel with an error of code 301, yet the caller must see a
        // cancellation and not that error.
        EXPECT_THROW(engine.transcribe(silence(32000), {}, {}, stop.get_token()), CancellationError);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
        canceller.join();
        // 32000 samples are 2 s and fit in one 55 s chunk, so the cancel falls inside the only
        // request.
        EXPECT_EQ(platform->en().requests.size(), 1u);
    }
    {
        // The stop arrives while the platform is still starting the task (before
        // the engine holds its handle): the task is cancelled all the same.
        auto platform = std::make_shared<FakePlatform>();
        std::stop_source stop;
        platform->en().script = {[&](const RecognitionRequest& r, const RecognitionResultHandler& h) {
            // At this moment there is no task to cancel yet. The engine has to look at the stop
            // again once it has the task; otherwise it would wait for an answer that only a cancel
            // brings.
            stop.request_stop();
            return blockingTask(r, h);
        }};
        AppleSpeechEngine engine("en", platform);
        EXPECT_THROW(engine.transcribe(silence(32000), {}, {}, stop.get_token()), CancellationError);
    }
}

TEST(AppleSpeechEngine, OnDeviceLocalesFilteredAndSorted) {
    FakePlatform platform;
    platform.recognizers["fr-FR"] = std::make_shared<FakeRecognizer>();
    platform.recognizers["ja-JP"] = std::make_shared<FakeRecognizer>();
    platform.recognizers["ja-JP"]->onDevice = false;
    // "de-DE" has no recogniser and "ja-JP" has none that works on the device, so both drop out.
    // The order given here differs from the expected one, so the sorting is tested as well.
    platform.supported = {"fr-FR", "ja-JP", "en-US", "de-DE"};
    EXPECT_EQ(AppleSpeechEngine::onDeviceLocales(platform), (std::vector<std::string>{"en-US", "fr-FR"}));
    platform.authorized = false;
    // The first call asks and the fake grants; the second finds the permission in place and
    // returns true without asking, so the count stays at 1.
    EXPECT_TRUE(AppleSpeechEngine::requestAuthorization(platform));
    EXPECT_TRUE(AppleSpeechEngine::requestAuthorization(platform));
    EXPECT_EQ(platform.authorizationRequests, 1);
}
