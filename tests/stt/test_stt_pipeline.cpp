/*
 * Checks the order of the pipeline's stages, its timing and its progress reports, using a fake
 * engine and a fake diarizer. Both fakes write to one shared call list and move one shared clock,
 * so a test can compare the order across both and know each duration exactly. The engine is asked
 * whether it is ready and prepared if not, then transcribes; a diarizer, if given, is prepared and
 * run after that, and its turns are assigned to the transcript. An error at any of the tested
 * stages ends the sequence there.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stt/stt_error.h"
#include "stt/stt_pipeline.h"
#include "support/audio_fixtures.h"
#include "support/test_env.h"

using namespace quorilo::stt;
using namespace quorilo::test;
namespace fs = std::filesystem;

namespace {

// A clock the fakes move forward by set amounts, so every duration is known.
struct FakeClock {
    uint64_t nanos = 1'000'000'000;
    // The returned function reads this object through its pointer, so the clock must stay in place
    // for as long as the pipeline may call it.
    STTPipeline::MonotonicClock fn() {
        return [this] { return nanos; };
    }
    // Converts to whole nanoseconds, so 0.5 adds 500,000,000. The value must not be negative,
    // because the result is unsigned.
    void advance(double seconds) { nanos += static_cast<uint64_t>(seconds * 1e9); }
};

// Records what the pipeline asks of it; every call is one line of `calls`.
class RecordingEngine : public TranscriptionEngine {
public:
    // Keeps references to the clock and the call list; both must outlive the engine.
    RecordingEngine(FakeClock& clock, std::vector<std::string>& calls) : clock_(clock), calls_(calls) {}

    bool ready = false;
    bool failPrepare = false;
    bool failTranscribe = false;
    Transcript result;

    EngineInfo info() const override { return EngineInfo{"fake"}; }
    bool isReady() override {
        calls_.push_back("isReady");
        return ready;
    }
    void prepare(const ProgressCallback& progress, std::stop_token) override {
        calls_.push_back("prepare");
        report(progress, STTProgress::Phase::loading, 0.5);
        clock_.advance(2.0);
        // Thrown after the report and the time spent but before the engine counts as ready, like a
        // load that breaks halfway.
        if (failPrepare) throw STTError::underlying("prepare broke");
        ready = true;
    }
    Transcript transcribe(std::span<const float> samples, const STTOptions& options, const ProgressCallback& progress,
                          std::stop_token) override {
        // The sample count in the line shows what rate and channel count the pipeline decoded to;
        // "-" stands for no language.
        calls_.push_back("transcribe samples " + std::to_string(samples.size()) + " " +
                         options.language.value_or("-"));
        return run(progress);
    }
    Transcript transcribeFile(const fs::path& file, const STTOptions& options, const ProgressCallback& progress,
                              std::stop_token) override {
        // Logs the file name without its directory, so expected lines do not depend on where a
        // fixture lies.
        calls_.push_back("transcribe file " + file.filename().string() + " " + options.language.value_or("-"));
        return run(progress);
    }
    void unload() override { calls_.push_back("unload"); }

private:
    // Shared by both ways of transcribing, so samples and files cost the same 3 seconds and send
    // the same single report.
    Transcript run(const ProgressCallback& progress) {
        report(progress, STTProgress::Phase::transcribing, 1.0);
        clock_.advance(3.0);
        if (failTranscribe) throw STTError::modelNotReady();
        return result;
    }
    FakeClock& clock_;
    std::vector<std::string>& calls_;
};

class RecordingDiarizer : public SpeakerDiarizer {
public:
    RecordingDiarizer(FakeClock& clock, std::vector<std::string>& calls) : clock_(clock), calls_(calls) {}
    bool failPrepare = false;
    std::vector<SpeakerTurn> turns;
    // Filled in by diarize(), so a test can see that the requested number of speakers got through.
    std::optional<int64_t> askedSpeakers;

    std::string id() const override { return "fake.diarizer"; }
    void prepare(const ProgressCallback& progress, std::stop_token) override {
        calls_.push_back("diarizer prepare");
        report(progress, STTProgress::Phase::loading);
        clock_.advance(0.5);
        if (failPrepare) throw STTError::underlying("Voiceprint load failed: gone");
    }
    std::vector<SpeakerTurn> diarize(std::span<const float> samples, const SpeakerDiarizationOptions& options,
                                     std::stop_token) override {
        calls_.push_back("diarize " + std::to_string(samples.size()));
        askedSpeakers = options.numberOfSpeakers;
        clock_.advance(1.0);
        return turns;
    }

private:
    FakeClock& clock_;
    std::vector<std::string>& calls_;
};

// Five words without a pause, where "there" ends and "how" starts at 0.5: a change of speaker at
// that time cuts the segment into two and three words. The speaker entry with id 4 shows whether
// the engine's own list was kept or replaced.
Transcript engineTranscript() {
    Transcript t;
    Segment s;
    s.start = 0;
    s.end = 1.0;
    s.text = "hello there how are you";
    s.words = {Word{"hello", 0, 0.3}, Word{"there", 0.3, 0.5}, Word{"how", 0.5, 0.7}, Word{"are", 0.7, 0.8},
               Word{"you", 0.8, 1.0}};
    t.segments = {s};
    t.duration = 1.0;
    t.engineId = "fake";
    t.speakers = {Speaker(4, "Engine's own")};
    t.metrics = TranscriptionMetrics{9, 9, 9, 9.0};  // replaced by the pipeline
    return t;
}

// A blank follows every phase, the last one too, so expected strings end in a blank.
std::string phases(const std::vector<STTProgress>& reports) {
    std::string out;
    for (const auto& r : reports) out += std::string(toString(r.phase)) + " ";
    return out;
}

// The clock and the call list are declared before the fakes that refer to them, as members are
// built in that order. Do not copy a fixture: the fakes and the progress callback would still
// point into the first one.
struct Fixture {
    FakeClock clock;
    std::vector<std::string> calls;
    RecordingEngine engine{clock, calls};
    RecordingDiarizer diarizer{clock, calls};
    std::vector<STTProgress> reports;
    ProgressCallback progress = [this](const STTProgress& p) { reports.push_back(p); };
    STTOptions options{"en"};
    Fixture() { engine.result = engineTranscript(); }
};

}  // namespace

// Without a diarizer the engine reads the file itself: the pipeline loads nothing
// (the file need not even exist), and only the engine's own speakers remain.
TEST(STTPipeline, ReadyEngineWithoutDiarizer) {
    Fixture f;
    f.engine.ready = true;
    Transcript t = STTPipeline::transcribe("/nonexistent/meeting.m4a", f.engine, f.options, nullptr, {}, f.progress,
                                           {}, f.clock.fn());
    EXPECT_EQ(f.calls, (std::vector<std::string>{"isReady", "transcribe file meeting.m4a en"}));
    ASSERT_TRUE(t.metrics);
    // No load time, since the engine was ready; 3.0 from the fake's run; 1.0 from the transcript's
    // duration; and no diarizer time at all.
    EXPECT_EQ(*t.metrics, (TranscriptionMetrics{0, 3.0, 1.0, std::nullopt}));
    EXPECT_DOUBLE_EQ(t.metrics->rtf(), 3.0);
    EXPECT_EQ(t.speakers, engineTranscript().speakers);
    EXPECT_EQ(t.segments, engineTranscript().segments);
    EXPECT_EQ(phases(f.reports), "transcribing finished ");
    EXPECT_EQ(f.reports.back().fraction, 1.0);
}

TEST(STTPipeline, NotReadyEngineIsPreparedFirst) {
    Fixture f;
    Transcript t = STTPipeline::transcribe("x.wav", f.engine, f.options, nullptr, {}, f.progress, {}, f.clock.fn());
    EXPECT_EQ(f.calls, (std::vector<std::string>{"isReady", "prepare", "transcribe file x.wav en"}));
    EXPECT_DOUBLE_EQ(t.metrics->loadTime, 2.0);
    EXPECT_DOUBLE_EQ(t.metrics->processingTime, 3.0);
    EXPECT_EQ(phases(f.reports), "loading transcribing finished ");
    // No callback: nothing to report to, same result.
    Fixture quiet;
    // The comparison includes the metrics, which match because the second fixture's clock moves by
    // the same amounts.
    EXPECT_EQ(STTPipeline::transcribe("x.wav", quiet.engine, quiet.options, nullptr, {}, {}, {}, quiet.clock.fn()), t);
}

// With a diarizer the file is decoded once by the pipeline and the engine gets the
// samples; the diarizer's time covers preparing, diarising and assigning.
TEST(STTPipeline, WithDiarizerSamplesAreSharedAndSpeakersAssigned) {
    Fixture f;
    f.engine.ready = true;
    f.diarizer.turns = {{8, 0, 0.5}, {3, 0.5, 1.0}};
    const fs::path audio = toneWAV(440, 1.0, 44100, 2);
    Transcript t = STTPipeline::transcribe(audio, f.engine, f.options, &f.diarizer, {2}, f.progress, {},
                                           f.clock.fn());
    ASSERT_EQ(f.calls.size(), 4u);
    // One second of 44.1 kHz stereo arrives as 16000 samples, so it was already resampled to 16
    // kHz and mixed to one channel.
    EXPECT_EQ(f.calls[1], "transcribe samples 16000 en");
    EXPECT_EQ(f.calls[2], "diarizer prepare");
    EXPECT_EQ(f.calls[3], "diarize 16000");
    EXPECT_EQ(f.diarizer.askedSpeakers, 2);
    // The pipeline reports "diarizing" before it prepares the diarizer, whose own "loading"
    // therefore comes after it.
    EXPECT_EQ(phases(f.reports), "transcribing diarizing loading finished ");
    EXPECT_EQ(f.reports[1].fraction, std::nullopt);
    // The diarizer's share is 0.5 for preparing plus 1.0 for diarising. Its preparation is not
    // added to the load time, which stays 0.
    EXPECT_EQ(*t.metrics, (TranscriptionMetrics{0, 3.0, 1.0, 1.5}));
    ASSERT_EQ(t.segments.size(), 2u);
    // Turns 8 and 3 become speakers 0 and 1 by first appearance, and the engine's own speaker 4 is
    // dropped.
    EXPECT_EQ(t.speakers, (std::vector<Speaker>{Speaker(0), Speaker(1)}));
    EXPECT_EQ(t.segments[1].speakerId, 1);
    EXPECT_EQ(t.segments[1].text, "how are you");
}

TEST(STTPipeline, DiarizerWithoutTurnsLeavesTheTranscript) {
    Fixture f;
    f.engine.ready = true;
    Transcript t = STTPipeline::transcribe(toneWAV(440, 1.0, 44100, 2), f.engine, f.options, &f.diarizer, {},
                                           f.progress, {}, f.clock.fn());
    Transcript expected = engineTranscript();
    // The time spent on the diarizer is still recorded although it found nothing; apart from the
    // metrics the engine's transcript is unchanged, its speaker list included.
    expected.metrics = TranscriptionMetrics{0, 3.0, 1.0, 1.5};
    EXPECT_EQ(t, expected);
}

// Every failure is the failing stage's own error; nothing later runs and no
// "finished" is reported.
TEST(STTPipeline, FailuresEndTheCall) {
    ScratchDir dir;
    const fs::path silentVideo = cachedFixture("no-audio.mp4", [](const fs::path& out) {
        runOrThrow("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                   "-c:v mpeg4 " + quote(out.string()));
    });
    // Copied under a fixed name because the expected error message quotes the file name.
    fs::copy_file(silentVideo, dir / "call.mp4");
    struct Case {
        const char* what;
        std::function<void(Fixture&)> setUp;
        bool withDiarizer;
        fs::path file;
        std::string message;
        std::vector<std::string> calls;
    };
    const fs::path tone = toneWAV(440, 1.0, 44100, 2);
    // Engines start out not ready here, so every case passes through prepare. The file without
    // audio fails after prepare and before transcribe, which places the decoding between them; it
    // needs the diarizer, as without one the pipeline does not open the file.
    const std::vector<Case> cases = {
        {"engine prepare", [](Fixture& f) { f.engine.failPrepare = true; }, true, tone, "prepare broke",
         {"isReady", "prepare"}},
        {"no audio track", [](Fixture&) {}, true, dir / "call.mp4", "Could not read audio: no audio track in call.mp4",
         {"isReady", "prepare"}},
        {"engine transcribe", [](Fixture& f) { f.engine.failTranscribe = true; }, true, tone,
         "Model is not loaded. Call prepare() first.", {"isReady", "prepare", "transcribe samples 16000 en"}},
        {"diarizer prepare", [](Fixture& f) { f.diarizer.failPrepare = true; }, true, tone,
         "Voiceprint load failed: gone",
         {"isReady", "prepare", "transcribe samples 16000 en", "diarizer prepare"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture per case, so that calls, reports and failure switches do not carry over.
        Fixture f;
        c.setUp(f);
        try {
            STTPipeline::transcribe(c.file, f.engine, f.options, c.withDiarizer ? &f.diarizer : nullptr, {},
                                    f.progress, {}, f.clock.fn());
            ADD_FAILURE() << "no error";
        } catch (const STTError& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(phases(f.reports).find("finished"), std::string::npos);
    }
}
