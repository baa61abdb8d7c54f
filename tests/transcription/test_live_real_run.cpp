// The live transcriber end to end with real parts: flite speech arriving as
// 20 ms capture buffers from two streams in different formats (48 kHz stereo
// system audio, 44.1 kHz mono microphone), mixed by the live feed, transcribed
// while it arrives by the PocketSphinx recogniser, and adopted at the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "stt/builtin_engines.h"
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

// Hands the stream to the feed in 20 ms buffers from a thread of its own, at
// twice the real pace.
std::thread captureThread(LiveTranscriber& live, int source, const std::vector<float>& samples, int rate,
                          int channels, std::atomic<int>& finished) {
    return std::thread([&live, source, &samples, rate, channels, &finished] {
        const size_t frames = static_cast<size_t>(rate / 50);
        const size_t total = samples.size() / static_cast<size_t>(channels);
        for (size_t at = 0; at < total; at += frames) {
            const void* planes[1] = {samples.data() + at * static_cast<size_t>(channels)};
            AudioBufferView view{planes, AudioBufferView::SampleType::float32, false, rate, channels,
                                 std::min(frames, total - at)};
            live.feed().append(view, source);
            std::this_thread::sleep_for(10ms);
        }
        ++finished;
    });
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
    LiveTranscriber::Services s;
    s.engine = [&](const std::optional<std::string>& language) -> std::optional<stt::OfflineSpeech::EngineChoice> {
        if (!language) return std::nullopt;
        auto engine = stt::AppleEngines::best(*language);
        if (!engine) return std::nullopt;
        return stt::OfflineSpeech::EngineChoice{recogniserRow, engine};
    };
    LiveTranscriber live(lib, scratch.prefs, s);
    int shown = 0;  // changes of the live text while the recording ran
    size_t confirmedLive = 0;  // segments confirmed before the stop
    bool recording = true;
    QObject::connect(&live, &LiveTranscriber::hypothesisChanged, [&] { shown += recording; });
    QObject::connect(&live, &LiveTranscriber::segmentsChanged, [&] { shown += recording; });

    live.start("en");
    ASSERT_TRUE(waitUntil([&] { return live.phase() == LiveTranscriber::Phase::running; }, 30s));
    std::atomic<int> finished{0};
    auto t0 = captureThread(live, 0, system, 48000, 2, finished);
    auto t1 = captureThread(live, 1, mic, 44100, 1, finished);
    const bool fed = waitUntil([&] { return finished == 2; }, 60s);
    t0.join();
    t1.join();
    ASSERT_TRUE(fed);
    // The first sentence is confirmed once the second one has been heard after
    // it, while the recording still runs. A busy machine may still be in the
    // pass over the last buffers, so give the loop time before the stop.
    const bool confirmedBeforeStop = waitUntil([&] { return !live.segments().empty(); }, 30s);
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
    ASSERT_TRUE(waitUntil([&] { return done; }, 60s));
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
