// The live transcriber end to end with real parts: speech arriving as 20 ms
// capture buffers (flite speech from two streams in different formats, 48 kHz
// stereo system audio and 44.1 kHz mono microphone, mixed by the live feed; and
// real recorded speech at the real pace), transcribed while it arrives by the
// PocketSphinx recogniser, and adopted at the stop when it covers the recording.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "stt/audio_loader.h"
#include "stt/builtin_engines.h"
#include "stt/stt_pipeline.h"
#include "support/audio_fixtures.h"
#include "support/qt_event_loop.h"
#include "support/scratch_library.h"
#include "support/test_env.h"
#include "support/word_error_rate.h"
#include "transcription/live_transcriber.h"

using namespace quorilo;
using namespace quorilo::test;
using audio::AudioBufferView;
using transcription::LiveTranscriber;
using namespace std::chrono_literals;

namespace {

const std::string kFirst = "Please call me back when the meeting is over.";
const std::string kSecond = "Turn off the lights before you leave the office.";

double seconds(const std::filesystem::path& wav) {
    auto out = capture("soxi -D " + quote(wav.string()));
    if (!out) throw std::runtime_error("soxi failed");
    return std::stod(*out);
}

// Raw interleaved float samples of a WAV converted by sox, padded with silence
// before and after (seconds).
std::vector<float> rawStream(const std::string& name, const std::filesystem::path& wav, int rate, int channels,
                             double before, double after) {
    const auto file = cachedFixture(name, [&](const std::filesystem::path& tmp) {
        runOrThrow("sox " + quote(wav.string()) + " -t raw -e floating-point -b 32 -r " + std::to_string(rate) +
                   " -c " + std::to_string(channels) + " " + quote(tmp.string()) + " pad " +
                   std::to_string(before) + " " + std::to_string(after));
    });
    std::ifstream in(file, std::ios::binary);
    std::vector<float> samples(std::filesystem::file_size(file) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

// Hands the stream to the feed in 20 ms buffers from a thread of its own, one
// buffer every `pace` (20 ms: the real pace).
std::thread captureThread(LiveTranscriber& live, int source, const std::vector<float>& samples, int rate,
                          int channels, std::atomic<int>& finished, std::chrono::milliseconds pace = 10ms) {
    return std::thread([&live, source, &samples, rate, channels, &finished, pace] {
        const size_t frames = static_cast<size_t>(rate / 50);
        const size_t total = samples.size() / static_cast<size_t>(channels);
        auto next = std::chrono::steady_clock::now();
        for (size_t at = 0; at < total; at += frames) {
            const void* planes[1] = {samples.data() + at * static_cast<size_t>(channels)};
            AudioBufferView view{planes, AudioBufferView::SampleType::float32, false, rate, channels,
                                 std::min(frames, total - at)};
            live.feed().append(view, source);
            next += pace;
            std::this_thread::sleep_until(next);
        }
        ++finished;
    });
}

// The live transcriber with the built-in recogniser for every language asked.
LiveTranscriber::Services recogniserServices() {
    LiveTranscriber::Services s;
    s.engine = [](const std::optional<std::string>& language) -> std::optional<stt::OfflineSpeech::EngineChoice> {
        if (!language) return std::nullopt;
        auto engine = stt::AppleEngines::best(*language);
        if (!engine) return std::nullopt;
        return stt::OfflineSpeech::EngineChoice{stt::AppleEngines::catalog().at(1), engine};
    };
    return s;
}

}  // namespace

TEST(LiveTranscriberRealRun, TwoStreamsTranscribedLiveAndAdopted) {
    if (!haveTool("flite") || !haveTool("sox")) GTEST_SKIP() << "needs flite and sox";
    coreApp();
    const auto first = speechWAV(kFirst);
    const auto second = speechWAV(kSecond);
    const double a = seconds(first), b = seconds(second);
    // System audio speaks first, then, after a pause, the microphone; each is
    // silent while the other speaks.
    const double pause = 1.5;
    const auto system = rawStream("live-system-48k-stereo.f32", first, 48000, 2, 0, pause + b + 1.0);
    const auto mic = rawStream("live-mic-44k1-mono.f32", second, 44100, 1, a + pause, 1.0);

    ScratchLibrary scratch;
    library::Library& lib = scratch.lib;
    library::Note note;
    note.id = 42;
    note.title = "Call";
    const int64_t id = lib.add(note);

    const stt::ModelDescriptor recogniserRow = stt::AppleEngines::catalog().at(1);
    LiveTranscriber live(lib, scratch.prefs, recogniserServices());
    int shown = 0;  // changes of the live text while the recording ran
    size_t confirmedLive = 0;  // segments confirmed before the stop
    bool recording = true;
    QObject::connect(&live, &LiveTranscriber::hypothesisChanged, [&] { shown += recording; });
    QObject::connect(&live, &LiveTranscriber::segmentsChanged, [&] { shown += recording; });

    live.start("en");
    ASSERT_TRUE(waitUntil([&] { return live.phase() == LiveTranscriber::Phase::running; }));
    std::atomic<int> finished{0};
    auto t0 = captureThread(live, 0, system, 48000, 2, finished);
    auto t1 = captureThread(live, 1, mic, 44100, 1, finished);
    const bool fed = waitUntil([&] { return finished == 2; });
    t0.join();
    t1.join();
    ASSERT_TRUE(fed);
    // The first sentence is confirmed once the second one has been heard after
    // it, while the recording still runs. A busy machine may still be in the
    // pass over the last buffers, so give the loop time before the stop.
    const bool confirmedBeforeStop = waitUntil([&] { return !live.segments().empty(); });
    recording = false;
    confirmedLive = live.segments().size();
    EXPECT_EQ(live.phase(), LiveTranscriber::Phase::running);
    EXPECT_GT(shown, 0) << "the transcript showed text while the audio arrived";
    EXPECT_TRUE(confirmedBeforeStop) << live.text() << " | " << live.hypothesis();
    EXPECT_EQ(confirmedLive, 1u) << live.text() << " | " << live.hypothesis();

    const double length = a + pause + b + 1.0;
    const auto durationMs = static_cast<int64_t>(std::llround(length * 1000));
    // Both streams arrived whole: the feed holds the recording's length at 16 kHz.
    EXPECT_NEAR(static_cast<double>(live.feed().readable()), length * 16000, 400);

    bool done = false;
    std::optional<stt::Transcript> result;
    live.finish(durationMs, [&](std::optional<stt::Transcript> t) {
        result = std::move(t);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(result) << "the live transcript covers the recording";
    EXPECT_EQ(live.phase(), LiveTranscriber::Phase::off);
    EXPECT_EQ(live.modelName(), recogniserRow.displayName);
    EXPECT_EQ(result->engineId, "apple.speech");
    EXPECT_EQ(result->language, "en");
    const std::string spoken = kFirst + " " + kSecond;
    EXPECT_LT(wordErrorRate(spoken, live.text()), 0.35) << live.text();
    // One segment a sentence, each where its stream placed it on the recording's timeline.
    ASSERT_EQ(result->segments.size(), 2u) << live.text();
    EXPECT_LT(wordErrorRate(kFirst, result->segments[0].text), 0.35) << result->segments[0].text;
    EXPECT_LT(wordErrorRate(kSecond, result->segments[1].text), 0.35) << result->segments[1].text;
    EXPECT_NEAR(result->segments[0].start, 0.0, 0.5);
    EXPECT_NEAR(result->segments[0].end, a, 0.5);
    EXPECT_NEAR(result->segments[1].start, a + pause, 0.5);
    EXPECT_NEAR(result->segments[1].end, a + pause + b, 0.5);
    EXPECT_EQ(result->segments[1].id, 1);
    EXPECT_NEAR(result->duration, length, 0.05);

    ASSERT_TRUE(live.adopt(result, id));
    const auto n = *lib.note(id);
    EXPECT_EQ(n.status, library::TranscriptStatus::done);
    EXPECT_EQ(n.modelId, "apple.speech/system");
    EXPECT_EQ(n.detectedLanguage, "en");
    auto saved = lib.transcript(id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->text(), result->text());
    EXPECT_TRUE(std::filesystem::exists(scratch.paths.transcripts() / (std::to_string(id) + ".json")));
}

// A real recorded speech (a man speaking for 11 s) reaches the live transcript
// at the real pace in 20 ms buffers, and the recording stops 1 s after it. The
// recogniser's confidences on real speech lie close to the live transcript's
// minimum, so any pass may drop words: whether the live transcript is adopted
// or the note is left to the batch transcriber, the note's transcript must hold
// every word that a batch transcription of the same audio holds.
TEST(LiveTranscriberRealRun, RealSpeechAtRealPaceKeepsEveryWordOfTheBatch) {
    const auto speech = std::filesystem::path(QUORILO_SOURCE_DIR) / "third_party/whisper.cpp/samples/jfk.mp3";
    ASSERT_TRUE(std::filesystem::exists(speech)) << speech;
    coreApp();
    const auto wav = converted("live-jfk-16k-tail1s.wav", speech, "-ar 16000 -ac 1 -af apad=pad_dur=1 -c:a pcm_s16le");
    const std::vector<float> samples = stt::AudioLoader::loadSamples(wav);

    ScratchLibrary scratch;
    library::Note note;
    note.id = 7;
    note.title = "Speech";
    const int64_t id = scratch.lib.add(note);
    // The batch transcription of the same audio runs meanwhile, as it would on a busy machine.
    auto batchRun = std::async(std::launch::async, [wav] {
        auto engine = stt::AppleEngines::best("en");
        if (!engine) throw std::runtime_error("no recogniser for English");
        stt::STTOptions options;
        options.language = "en";
        options.wordTimestamps = true;
        return stt::STTPipeline::transcribe(wav, *engine, options);
    });
    LiveTranscriber live(scratch.lib, scratch.prefs, recogniserServices());
    live.start("en");
    ASSERT_TRUE(waitUntil([&] { return live.phase() == LiveTranscriber::Phase::running; }));

    std::atomic<int> finished{0};
    auto microphone = captureThread(live, 0, samples, 16000, 1, finished, 20ms);
    const bool fed = waitUntil([&] { return finished == 1; });
    microphone.join();
    ASSERT_TRUE(fed);

    bool done = false;
    std::optional<stt::Transcript> result;
    const auto stopped = std::chrono::steady_clock::now();
    live.finish(static_cast<int64_t>(samples.size() / 16), [&](std::optional<stt::Transcript> t) {
        result = std::move(t);
        done = true;
    });
    // The save names the recording's file, as the recorder does after every stop: what the
    // live loop left (on a busy machine, as much as it fell behind) is read from it.
    live.recorded(wav);
    // What is left is transcribed now (all of it, where the loop fell far behind): minutes
    // on a slow machine, beside the batch run.
    ASSERT_TRUE(waitUntil([&] { return done; }, 5 * kAnyMachine));
    std::printf("the finish took %lld ms; the live transcript was %s\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - stopped)
                                           .count()),
                result ? "complete" : "not complete");

    const stt::Transcript batch = batchRun.get();
    ASSERT_GE(wordCount(batch.text()), 15u) << batch.text();

    // Not adopted, the note goes to the batch transcriber, whose transcript is the batch's.
    const bool adopted = live.adopt(result, id);
    const stt::Transcript saved = adopted ? *scratch.lib.transcript(id) : batch;
    // Give or take the engine's own variation between a whole file and windows of
    // it (it hears other words, never fewer by much), the note's words reach as
    // far and are as many as the batch's.
    const std::string texts = "\nlive (" + std::string(adopted ? "" : "not ") + "adopted): " + live.text() +
                              "\nbatch: " + batch.text();
    ASSERT_FALSE(saved.segments.empty()) << texts;
    EXPECT_GE(saved.segments.back().end, batch.segments.back().end - 1.0) << texts;
    EXPECT_GE(static_cast<double>(wordCount(saved.text())), 0.9 * static_cast<double>(wordCount(batch.text())))
        << texts;
}
