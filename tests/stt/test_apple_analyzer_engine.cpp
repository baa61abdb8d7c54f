// The speech analyser engine against a scripted analyser platform: preparation
// with asset downloads, result-to-segment mapping, file analysis and its
// failure paths, and the temporary WAV of sample transcription.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "stt/engines/apple_analyzer_engine.h"
#include "stt/stt_error.h"
#include "support/test_env.h"

using namespace quorilo::stt;
using namespace std::chrono_literals;

namespace {

// Checks an engine's return values, exceptions and progress reports against a fake platform whose
// flags and hooks each test sets. makeSession builds a FakeSession, lets configure script it,
// keeps it in lastSession and gives the engine a SessionHandle around it, so the session can be
// inspected after the call. Inside the session analyzeSequence fills a queue that nextResult
// drains, and the reader sees the regular end only after one of the two finishing calls has closed
// it. The hooks must therefore be set before the engine call that uses them. A NaN time built from
// this constant stands for a missing or invalid one.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A type of its own lets a test tell a platform error that passed through unchanged from one the
// engine turned into an STTError.
struct PlatformFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Results become readable while the analysis runs; finishing ends the sequence.
class FakeSession : public SpeechTranscriberSession {
public:
    std::vector<AnalyzerResult> script;
    // The default equals the length of the platform's default file, 32000 / 16000 = 2 s. An empty
    // value makes the engine end the session with cancelAndFinishNow instead of finalizeAndFinish.
    std::optional<double> lastSample = 2.0;
    bool analysisFails = false;
    // The throw comes before close(), so the sequence stays open and a waiting reader can leave
    // only through its stop token.
    bool finishFails = false;
    // Takes effect only once the session is closed and the queue is drained, so scripted results
    // are still delivered before the error.
    bool sequenceFails = false;
    std::optional<double> finalizedThrough;
    bool finishedNow = false;
    // Recorded while the analysis runs, because a temporary file is already gone when the engine
    // call returns.
    bool analyzedFileExisted = false;
    std::filesystem::path analyzedFile;

    std::optional<AnalyzerResult> nextResult(std::stop_token stop) override {
        std::unique_lock lock(m_);
        // The wait also ends when a stop is requested. The predicate is then still false, and the
        // code falls through to nullopt, so a cancelled reader sees the same end as a finished
        // one.
        cv_.wait(lock, stop, [&] { return !queue_.empty() || closed_; });
        // The queue is looked at before closed_, so results queued before the close are not lost.
        if (!queue_.empty()) {
            AnalyzerResult r = queue_.front();
            queue_.pop_front();
            return r;
        }
        if (closed_ && sequenceFails) throw PlatformFailure("result stream broke");
        return std::nullopt;
    }
    std::optional<double> analyzeSequence(const std::filesystem::path& file, std::stop_token) override {
        analyzedFile = file;
        analyzedFileExisted = std::filesystem::exists(file);
        // Nothing has been queued and nothing gets closed here, which leaves a concurrent reader
        // blocked until it is stopped.
        if (analysisFails) throw PlatformFailure("analysis failed");
        std::lock_guard lock(m_);
        for (const auto& r : script) queue_.push_back(r);
        cv_.notify_all();
        return lastSample;
    }
    void finalizeAndFinish(double through) override {
        // Stored before the possible throw, so the value is there even for a finalization that
        // fails.
        finalizedThrough = through;
        if (finishFails) throw PlatformFailure("finalize failed");
        close();
    }
    void cancelAndFinishNow() override {
        finishedNow = true;
        close();
    }

private:
    void close() {
        // The flag changes under the mutex the reader waits with; otherwise the notification could
        // fall between its check of the predicate and its sleep, and be missed.
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable_any cv_;
    std::deque<AnalyzerResult> queue_;
    bool closed_ = false;
};

// What the engine holds; the fake session behind it outlives the call for inspection.
class SessionHandle : public SpeechTranscriberSession {
public:
    explicit SessionHandle(std::shared_ptr<FakeSession> s) : s_(std::move(s)) {}
    std::optional<AnalyzerResult> nextResult(std::stop_token stop) override { return s_->nextResult(stop); }
    std::optional<double> analyzeSequence(const std::filesystem::path& f, std::stop_token stop) override {
        return s_->analyzeSequence(f, stop);
    }
    void finalizeAndFinish(double through) override { s_->finalizeAndFinish(through); }
    void cancelAndFinishNow() override { s_->cancelAndFinishNow(); }

private:
    std::shared_ptr<FakeSession> s_;
};

class FakeAssetRequest : public AssetInstallationRequest {
public:
    // Must hold at least one value, as fractionCompleted() indexes the last one when the reads run
    // past the end.
    std::vector<double> fractions{0.25, 0.5, 0.75};
    std::function<void()> install;  // runs inside downloadAndInstall
    // Atomic because the progress is read while downloadAndInstall is still blocking its own
    // thread.
    std::atomic<int> reads{0};
    double fractionCompleted() override {
        // Reads 0, 1 and 2 give 0.25, 0.5 and 0.75; a fourth read would give 0.75 again.
        const int i = reads++;
        return fractions[std::min<size_t>(i, fractions.size() - 1)];
    }
    void downloadAndInstall(std::stop_token) override {
        if (install) install();
    }
};

class FakeAnalyzerPlatform : public SpeechAnalyzerPlatform {
public:
    bool available = true;
    // A locale without an entry counts as unsupported, which is how "vi-VN" fails in the
    // preparation test.
    std::map<std::string, std::string> equivalents{{"en-US", "en_US"}};
    std::shared_ptr<FakeAssetRequest> pendingAssets;  // handed out once
    bool assetRequestFails = false;
    int equivalentQueries = 0, assetRequests = 0, sessions = 0;
    AudioFileFacts facts{32000, 16000};
    bool openFails = false;
    // A callable that does nothing, not an empty function, because makeSession calls it
    // unconditionally and an empty std::function would throw.
    std::function<void(FakeSession&)> configure = [](FakeSession&) {};
    std::shared_ptr<FakeSession> lastSession;

    bool isTranscriberAvailable() override { return available; }
    std::vector<std::string> supportedLocales() override { return {"en_US", "fr_FR"}; }
    std::vector<std::string> installedLocales() override { return {"en_US"}; }
    std::optional<std::string> supportedLocale(const std::string& locale) override {
        ++equivalentQueries;
        auto it = equivalents.find(locale);
        if (it == equivalents.end()) return std::nullopt;
        return it->second;
    }
    std::shared_ptr<AssetInstallationRequest> assetInstallationRequest(const std::string&) override {
        ++assetRequests;
        if (assetRequestFails) throw PlatformFailure("asset inventory offline");
        // Hands over the request and leaves null behind, so a later call finds nothing to install.
        // Null from the start plays the case of assets already installed.
        return std::exchange(pendingAssets, nullptr);
    }
    std::unique_ptr<SpeechTranscriberSession> makeSession(const std::string&) override {
        ++sessions;
        lastSession = std::make_shared<FakeSession>();
        // Runs before the engine gets the session, so the script can be written without the
        // session's lock.
        configure(*lastSession);
        // Destroying the engine's pointer destroys only the handle; lastSession still owns a share
        // of the session.
        return std::make_unique<SessionHandle>(lastSession);
    }
    AudioFileFacts openAudioFile(const std::filesystem::path&) override {
        if (openFails) throw PlatformFailure("The file could not be opened.");
        return facts;
    }
};

// A NaN start, which is the default, leaves the run without a time range; the duration is then
// ignored.
AnalyzerRun run(std::string text, std::optional<double> confidence = std::nullopt, double start = kNaN,
                double duration = 0) {
    AnalyzerRun r{std::move(text), confidence, std::nullopt};
    if (!std::isnan(start)) r.timeRange = AnalyzerTimeRange{start, duration};
    return r;
}

AnalyzerResult result(std::vector<AnalyzerRun> runs, double start, double duration) {
    return AnalyzerResult{std::move(runs), {start, duration}};
}

// The lock is needed because download progress can arrive from a polling thread while the test
// reads the count. The callback captures this object, so it must outlive the engine call it is
// passed to.
struct Reports {
    std::mutex m;
    std::vector<STTProgress> all;
    ProgressCallback callback() {
        return [this](const STTProgress& p) {
            std::lock_guard lock(m);
            all.push_back(p);
        };
    }
    size_t size() {
        std::lock_guard lock(m);
        return all.size();
    }
};

// Exceptions of other types are not caught here and make the test fail by themselves. FAIL()
// returns from the enclosing function, which is why this has to be a void function.
template <class F>
void expectSTTError(F&& f, STTError::Kind kind, const std::string& message) {
    try {
        f();
        FAIL() << "expected " << message;
    } catch (const STTError& e) {
        EXPECT_EQ(e.kind(), kind);
        EXPECT_EQ(e.message(), message);
    }
}

}  // namespace

TEST(AppleAnalyzerEngine, InfoAndPlatformQueries) {
    auto platform = std::make_shared<FakeAnalyzerPlatform>();
    AppleAnalyzerEngine engine("en", platform);
    const EngineInfo info = engine.info();
    EXPECT_EQ(info.engineId, "apple.analyzer");
    EXPECT_EQ(info.modelId, "en-US");
    EXPECT_EQ(info.displayName, "Apple SpeechAnalyzer (iOS 26)");
    EXPECT_EQ(info.languages, (std::vector<std::string>{"en"}));
    EXPECT_TRUE(info.supportsWordTimestamps && info.isOnDevice);
    EXPECT_FALSE(info.supportsVocabulary || info.supportsTranslation || info.supportsLanguageDetection);
    EXPECT_EQ(engine.requestedLocale(), "en-US");
    EXPECT_EQ(platform->equivalentQueries, 0);  // creation touches nothing
    EXPECT_TRUE(AppleAnalyzerEngine::isSupported(*platform));
    EXPECT_EQ(AppleAnalyzerEngine::installedLocales(*platform), (std::vector<std::string>{"en_US"}));

    // This system has no analyser: the engine fails in prepare, as on a machine without one.
    EXPECT_FALSE(AppleAnalyzerEngine::isSupported(*systemSpeechAnalyzerPlatform()));
    EXPECT_TRUE(AppleAnalyzerEngine::supportedLocales(*systemSpeechAnalyzerPlatform()).empty());
    AppleAnalyzerEngine onLinux("en");
    expectSTTError([&] { onLinux.prepare(); }, STTError::Kind::engineUnavailable,
                   "Engine unavailable: SpeechTranscriber not available on this device");
}

TEST(AppleAnalyzerEngine, PrepareWithInstalledAssetsAndUnload) {
    auto platform = std::make_shared<FakeAnalyzerPlatform>();
    AppleAnalyzerEngine engine("en", platform);
    Reports reports;
    engine.prepare(reports.callback());
    EXPECT_TRUE(engine.isReady());
    // With no installation request there is no download, and so not even an opening 0.0 is
    // reported.
    EXPECT_EQ(reports.size(), 0u);
    // On a ready engine this does nothing: both counters below stay at 1.
    engine.prepare();
    EXPECT_EQ(platform->equivalentQueries, 1);
    EXPECT_EQ(platform->assetRequests, 1);
    engine.unload();
    EXPECT_FALSE(engine.isReady());
    // The path need not exist, since the fake's openAudioFile ignores it. The call prepares the
    // unloaded engine by itself, which raises the query count to 2.
    engine.transcribeFile("/nonexistent.wav", {});
    EXPECT_EQ(platform->equivalentQueries, 2);  // prepared again
}

TEST(AppleAnalyzerEngine, PrepareFailures) {
    auto platform = std::make_shared<FakeAnalyzerPlatform>();
    platform->available = false;
    AppleAnalyzerEngine unavailable("en", platform);
    expectSTTError([&] { unavailable.prepare(); }, STTError::Kind::engineUnavailable,
                   "Engine unavailable: SpeechTranscriber not available on this device");

    platform = std::make_shared<FakeAnalyzerPlatform>();
    AppleAnalyzerEngine vietnamese("vi", platform);
    expectSTTError([&] { vietnamese.prepare(); }, STTError::Kind::languageNotSupported,
                   "Language not supported by this engine: vi-VN");
    // The locale check comes first, so an unsupported language never starts an asset request.
    EXPECT_EQ(platform->assetRequests, 0);

    // Platform errors of the asset request and the download pass unchanged.
    platform->assetRequestFails = true;
    AppleAnalyzerEngine english("en", platform);
    EXPECT_THROW(english.prepare(), PlatformFailure);
    // A failed preparation leaves the engine unprepared, so the next prepare() on the same engine
    // goes through all steps again.
    EXPECT_FALSE(english.isReady());

    platform->assetRequestFails = false;
    platform->pendingAssets = std::make_shared<FakeAssetRequest>();
    platform->pendingAssets->install = [] { throw PlatformFailure("download failed"); };
    Reports reports;
    EXPECT_THROW(english.prepare(reports.callback()), PlatformFailure);
    EXPECT_FALSE(english.isReady());
    const size_t seen = reports.size();
    // How many polls fit in before the failure depends on thread timing, so only a lower bound is
    // checked.
    EXPECT_GE(seen, 1u);
    // Longer than the 250 ms polling interval, so a poller still running would add at least one
    // report in this time.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reports.size(), seen);  // the poller stopped with the failure
}

TEST(AppleAnalyzerEngine, AssetDownloadProgressIsPolledEvery250ms) {
    auto platform = std::make_shared<FakeAnalyzerPlatform>();
    auto assets = std::make_shared<FakeAssetRequest>();
    platform->pendingAssets = assets;

    // The injected clock: the first two waits pass at once, the third holds
    // until the poller is stopped; the installation ends once it is reached.
    std::mutex m;
    std::condition_variable_any cv;
    std::vector<std::chrono::nanoseconds> waits;
    // Replaces the engine's real sleep. It records each requested duration and wakes the
    // installation, which waits for the third one.
    auto sleep = [&](std::chrono::nanoseconds d, std::stop_token stop) {
        std::unique_lock lock(m);
        waits.push_back(d);
        cv.notify_all();
        // The predicate is never true, so only the stop token ends this wait. That keeps the
        // poller from reading a fourth fraction.
        if (waits.size() >= 3) cv.wait(lock, stop, [] { return false; });
    };
    // The lambda refers to locals of this test, which works because prepare() returns only after
    // the installation has ended.
    assets->install = [&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return waits.size() >= 3; });
    };

    AppleAnalyzerEngine engine("en", platform, sleep);
    Reports reports;
    engine.prepare(reports.callback());
    EXPECT_TRUE(engine.isReady());
    const auto seen = reports.size();
    std::this_thread::sleep_for(100ms);
    // Fatal on purpose: the loop below reads the list without the lock, which is sound only if no
    // reports are still coming in.
    ASSERT_EQ(reports.size(), seen);  // nothing follows the end of the installation
    std::vector<double> fractions;
    for (const auto& r : reports.all) {
        EXPECT_EQ(r.phase, STTProgress::Phase::downloading);
        EXPECT_EQ(r.partialText, std::nullopt);
        fractions.push_back(*r.fraction);
    }
    // The 0.0 is not among the scripted fractions; the engine reports it itself ahead of the first
    // polled value.
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.25, 0.5, 0.75}));  // no final 1.0
    EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>(3, 250ms)));
}

TEST(AppleAnalyzerEngine, ResultToSegment) {
    // Text trimmed of blanks and line breaks; a blank run makes neither word nor confidence.
    Segment s = AppleAnalyzerEngine::segment(
        result({run(" \n"), run("Hello", 0.5, 1.0, 0.5), run(" ", 0.1, 1.5, 0.1), run(" world", 1.0, 1.6, 0.4),
                run("\n")},
               1.0, 1.0),
        4);
    EXPECT_EQ(s.id, 4);
    // The runs join to " \nHello  world\n". Trimming works on the ends only, so the blank run and
    // the leading blank of " world" leave two blanks in the middle.
    EXPECT_EQ(s.text, "Hello  world");
    ASSERT_EQ(s.words.size(), 2u);
    EXPECT_EQ(s.words[1].text, "world");
    EXPECT_DOUBLE_EQ(s.words[1].end, 2.0);
    EXPECT_EQ(s.words[1].confidence, 1.0f);
    // The mean of 0.5 and 1.0. Counting the blank run's 0.1 as well would give about 0.53.
    EXPECT_EQ(s.confidence, 0.75f);
    EXPECT_EQ(s.start, 1.0);
    EXPECT_EQ(s.end, 2.0);
    EXPECT_EQ(s.speakerId, std::nullopt);

    // A confidence without a time range counts in the mean and makes no word.
    s = AppleAnalyzerEngine::segment(result({run("um", 0.2), run("yes", 0.8, 3.0, 0.5)}, 3.0, 0.5), 0);
    EXPECT_EQ(s.words.size(), 1u);
    EXPECT_FLOAT_EQ(*s.confidence, 0.5f);

    // Invalid range times fall back to the words, else 0.
    s = AppleAnalyzerEngine::segment(result({run("a", {}, 2.0, 0.5), run("b", {}, 3.0, 0.25)}, kNaN, 1.0), 0);
    // The result's start is NaN, which makes its end NaN + 1.0 invalid too. The first word gives
    // the start, and the last word the end: 3.0 + 0.25.
    EXPECT_EQ(s.start, 2.0);
    EXPECT_EQ(s.end, 3.25);
    EXPECT_EQ(s.confidence, std::nullopt);
    s = AppleAnalyzerEngine::segment(result({run("a")}, 5.0, kNaN), 0);
    EXPECT_EQ(s.start, 5.0);
    // The valid start of 5.0 is kept, but 5.0 + NaN is no end and the untimed run makes no word to
    // take one from. The end can therefore lie before the start.
    EXPECT_EQ(s.end, 0.0);
    s = AppleAnalyzerEngine::segment(result({}, kNaN, kNaN), 0);
    EXPECT_EQ(s.start, 0.0);
    EXPECT_TRUE(s.text.empty());
}

TEST(AppleAnalyzerEngine, TranscribesAFile) {
    auto platform = std::make_shared<FakeAnalyzerPlatform>();
    platform->facts = {64000, 16000};  // 4 s
    platform->configure = [](FakeSession& s) {
        // The results end at 1, 2 and 5 s. The blank one makes no segment but still moves the
        // progress: 1 / 4 = 0.25, 2 / 4 = 0.5, and 5 / 4 is capped at 1.0.
        s.script = {result({run("Hello", 0.9, 0.5, 0.5)}, 0.5, 0.5), result({run("  ")}, 1.0, 1.0),
                    result({run("world", 0.7, 3.0, 2.0)}, 3.0, 2.0)};
        s.lastSample = 4.0;
    };
    AppleAnalyzerEngine engine("en", platform);
    Reports reports;
    STTOptions options;
    options.vocabulary = {"ignored"};
    Transcript t = engine.transcribeFile("/audio/in.wav", options, reports.callback());
    ASSERT_EQ(t.segments.size(), 2u);  // the empty result is dropped, ids stay consecutive
    EXPECT_EQ(t.segments[0].id, 0);
    EXPECT_EQ(t.segments[1].id, 1);
    EXPECT_EQ(t.segments[1].text, "world");
    EXPECT_EQ(t.duration, 4.0);
    EXPECT_EQ(t.language, "en");
    EXPECT_EQ(t.modelId, "en_US");  // the supported locale, not the requested one
    EXPECT_EQ(t.engineId, "apple.analyzer");
    EXPECT_TRUE(t.speakers.empty());
    // The last sample time returned by the analysis is passed on to the finalization.
    EXPECT_EQ(platform->lastSession->finalizedThrough, 4.0);
    ASSERT_EQ(reports.all.size(), 3u);
    EXPECT_EQ(reports.all[0].fraction, 0.25);
    EXPECT_EQ(reports.all[1].fraction, 0.5);
    EXPECT_EQ(reports.all[2].fraction, 1.0);  // 5 s of 4 s, capped
    // The running text joins the results as they come, including the blank one: "Hello" + "  " +
    // "world".
    EXPECT_EQ(reports.all[2].partialText, "Hello  world");
    EXPECT_EQ(reports.all[2].phase, STTProgress::Phase::transcribing);

    // No last sample: the analysis is ended at once; a file of no length gives no fraction.
    platform->facts = {0, 16000};
    platform->configure = [](FakeSession& s) {
        s.script = {result({run("hi")}, 0, 1)};
        s.lastSample = std::nullopt;
    };
    Reports none;
    t = engine.transcribeFile("/audio/empty.wav", {}, none.callback());
    EXPECT_TRUE(platform->lastSession->finishedNow);
    ASSERT_EQ(none.all.size(), 1u);
    // With 0 frames there is no total to divide by, so the report carries its text without a
    // fraction.
    EXPECT_EQ(none.all[0].fraction, std::nullopt);
    EXPECT_EQ(t.duration, 0.0);
}

TEST(AppleAnalyzerEngine, FileFailures) {
    auto platform = std::make_shared<FakeAnalyzerPlatform>();
    AppleAnalyzerEngine engine("en", platform);
    platform->openFails = true;
    // An error on opening gets its own kind and a prefix, while the analysis errors below keep
    // their bare message.
    expectSTTError([&] { engine.transcribeFile("/x.wav", {}); }, STTError::Kind::audioLoadFailed,
                   "Could not read audio: The file could not be opened.");
    platform->openFails = false;

    // The collector waits for results that never come: it is cancelled.
    platform->configure = [](FakeSession& s) { s.analysisFails = true; };
    expectSTTError([&] { engine.transcribeFile("/x.wav", {}); }, STTError::Kind::underlying, "analysis failed");
    // The default lastSample of 2.0 leads the engine to finalizeAndFinish. It throws before
    // closing the session, so here too the collector must be stopped from outside.
    platform->configure = [](FakeSession& s) { s.finishFails = true; };
    expectSTTError([&] { engine.transcribeFile("/x.wav", {}); }, STTError::Kind::underlying, "finalize failed");
    // The result reaches the collector, then the closed sequence throws. The call fails as a
    // whole, so the collected text is not returned, and the error arrives with its own type
    // instead of as an STTError.
    platform->configure = [](FakeSession& s) {
        s.script = {result({run("lost")}, 0, 1)};
        s.sequenceFails = true;
    };
    EXPECT_THROW(engine.transcribeFile("/x.wav", {}), PlatformFailure);
}

TEST(AppleAnalyzerEngine, TemporaryWAVIsRemovedOnEveryPath) {
    quorilo::test::ScratchDir tmp;
    ::setenv("QUORILO_TMPDIR", (tmp / "private").c_str(), 1);
    auto platform = std::make_shared<FakeAnalyzerPlatform>();
    AppleAnalyzerEngine engine("en", platform);
    const std::vector<float> samples(1600, 0.25f);

    platform->configure = [](FakeSession& s) { s.script = {result({run("fine")}, 0, 0.1)}; };
    Transcript t = engine.transcribe(samples, {});
    EXPECT_EQ(t.text(), "fine");
    // The file was there during the analysis and is gone after the call, so the removal is shown
    // to happen between the two.
    EXPECT_TRUE(platform->lastSession->analyzedFileExisted);
    const auto wav = platform->lastSession->analyzedFile;
    EXPECT_EQ(wav.parent_path(), tmp / "private");
    EXPECT_TRUE(wav.filename().string().starts_with("bstt-"));
    EXPECT_FALSE(std::filesystem::exists(wav));

    platform->configure = [](FakeSession& s) { s.analysisFails = true; };
    // The removal must also happen while the exception leaves transcribe().
    EXPECT_THROW(engine.transcribe(samples, {}), STTError);
    EXPECT_TRUE(platform->lastSession->analyzedFileExisted);
    EXPECT_FALSE(std::filesystem::exists(platform->lastSession->analyzedFile));

    platform->openFails = true;
    EXPECT_THROW(engine.transcribe(samples, {}), STTError);
    // A failed open need not get as far as making a session, so lastSession may still be the
    // previous one. Looking at the whole directory covers this case without knowing the file name.
    EXPECT_TRUE(std::filesystem::is_empty(tmp / "private"));
    ::unsetenv("QUORILO_TMPDIR");
}
