// Whole recordings against a daemon of the test's own: a microphone fed through
// a pipe source, stand-in meeting applications playing tones, the real library
// and importer, and PocketSphinx for the live transcript.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "audio/pulse_context.h"
#include "capture/capture_controller.h"
#include "capture/capture_folder.h"
#include "capture/capture_host_recorder.h"
#include "capture/capture_signals.h"
#include "capture/recording_steps.h"
#include "library/library.h"
#include "library/localization.h"
#include "library/paths.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "stt/builtin_engines.h"
#include "support/audio_fixtures.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"
#include "transcription/live_transcriber.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::level;

const std::map<std::string, std::string> kZoom = {{"application.process.binary", "zoom"}};

// Feeds 16 kHz mono 16-bit audio into the daemon's pipe source at the real pace,
// silence before play() and after the samples, until it is stopped (a pipe
// source without a writer gives no audio at all, unlike a microphone).
class PipeFeeder {
public:
    // Opening a FIFO for writing with O_NONBLOCK fails unless a reader already has it open, so the
    // pipe source must be loaded first. After a failed open the feeder still keeps time and sets
    // `played`, but writes nothing. The thread starts in the body, once the members it reads are
    // set.
    PipeFeeder(const fs::path& fifo, std::vector<int16_t> samples, bool playNow = true)
        : fd_(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)), samples_(std::move(samples)), playing_(playNow) {
        thread_ = std::thread([this] { run(); });
    }
    void play() { playing_ = true; }
    ~PipeFeeder() {
        // The thread is joined before the descriptor is closed, so run() cannot write to a closed
        // one. The wait is about one 20 ms tick.
        stop_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    std::atomic<bool> played{false};

private:
    void run() {
        constexpr size_t kChunk = 320;  // 20 ms
        const std::vector<int16_t> silence(kChunk, 0);
        auto next = std::chrono::steady_clock::now();
        // `at` moves only while playing, so play() starts from the first sample however long the
        // silence lasted. The last chunk may be short: 1000 samples go out as 320, 320, 320 and
        // 40, each in its own 20 ms slot.
        for (size_t at = 0; !stop_;) {
            const int16_t* data = silence.data();
            size_t n = kChunk;
            if (!playing_) {
            } else if (at < samples_.size()) {
                data = samples_.data() + at;
                n = std::min(kChunk, samples_.size() - at);
                at += n;
            } else {
                // Set one tick after the last samples were handed to the pipe. They may not have
                // reached the recording yet, so a caller has to wait a little longer before
                // stopping.
                played = true;
            }
            // A full pipe (nobody records) drops the audio rather than blocking.
            if (fd_ >= 0) [[maybe_unused]] auto written = ::write(fd_, data, n * sizeof(int16_t));
            // The deadline advances from the previous deadline, not from the present time, so a
            // late wake-up is caught up and the delays do not add up.
            next += 20ms;
            std::this_thread::sleep_until(next);
        }
    }

    int fd_;
    std::vector<int16_t> samples_;
    std::atomic<bool> playing_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::vector<int16_t> toInt16(const std::vector<float>& s) {
    std::vector<int16_t> out(s.size());
    // Clamping comes first because a float beyond the int16 range has no defined conversion: 1.2
    // becomes 32767 and -1.2 becomes -32767.
    for (size_t i = 0; i < s.size(); ++i) out[i] = static_cast<int16_t>(std::clamp(s[i], -1.0f, 1.0f) * 32767);
    return out;
}

std::vector<float> sine(double hz, double seconds, float amplitude) {
    std::vector<float> s(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000));
    return s;
}

// The best normalised cross-correlation of `probe` within `signal` over lags up to `maxLag` samples.
double bestCorrelation(const std::vector<float>& signal, const std::vector<float>& probe, size_t maxLag) {
    // Starting from 0 means a silent probe, a probe longer than the signal, or one that only
    // matches inverted all score 0.
    double best = 0;
    double pp = 0;
    for (float v : probe) pp += double(v) * v;
    // Steps of 4 samples are 0.25 ms at 16 kHz, which quarters the work at the cost of perhaps
    // missing the exact peak. The second condition keeps the whole probe inside the signal.
    for (size_t lag = 0; lag <= maxLag && lag + probe.size() <= signal.size(); lag += 4) {
        double sp = 0, ss = 0;
        for (size_t i = 0; i < probe.size(); ++i) {
            sp += double(signal[lag + i]) * probe[i];
            ss += double(signal[lag + i]) * signal[lag + i];
        }
        // Dividing by both energies makes the score independent of level. For a half-volume copy
        // sp is 0.5 pp and ss is 0.25 pp, which gives 0.5 / 0.5 = 1. Silent stretches are skipped,
        // as they would divide by zero.
        if (ss > 0 && pp > 0) best = std::max(best, sp / std::sqrt(ss * pp));
    }
    return best;
}

// Member order matters: each member is built from those above it and destroyed before them, so the
// context goes before its daemon, and the scratch directory goes last.
struct Recording {
    quorilo::test::ScratchDir dir;
    fs::path fifo = dir / "mic.fifo";  // made by the pipe source
    std::unique_ptr<quorilo::test::PrivatePulse> pulse;
    std::unique_ptr<audio::PulseContext> context;
    library::Paths paths{dir / "data", dir / "private"};
    library::SettingsStore store{dir / "settings.json"};
    library::Prefs prefs{store};
    library::Library lib{paths};
    test::RecordingCaptureHost host;
    std::unique_ptr<transcription::LiveTranscriber> live;
    std::unique_ptr<CaptureController> controller;
    bool includeMic = true;

    Recording() {
        quorilo::test::coreApp();
        pulse = std::make_unique<quorilo::test::PrivatePulse>(std::vector<std::string>{
            "module-pipe-source source_name=mic file=" + fifo.string() + " format=s16le rate=16000 channels=1"});
        // A recorder that asks for the default input now gets what PipeFeeder writes.
        pulse->run({"pactl", "set-default-source", "mic"});
        context = std::make_unique<audio::PulseContext>(pulse->server());
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(context->waitConnected(10s));
        prefs.setLiveTranscript(false);
        controller = make();
    }
    ~Recording() {
        // The controller was given a plain pointer to the live transcriber, so it has to go first.
        controller.reset();
        live.reset();
    }

    void withLiveTranscript() {
        const stt::ModelDescriptor row = stt::AppleEngines::catalog().at(1);
        transcription::LiveTranscriber::Services s;
        // The lambda holds its own copy of `row` because it is called after this function has
        // returned. With no language given it asks for an English engine, and with no engine
        // available it returns nothing.
        s.engine = [row](const std::optional<std::string>& language) -> std::optional<stt::OfflineSpeech::EngineChoice> {
            auto engine = stt::AppleEngines::best(language.value_or("en"));
            if (!engine) return std::nullopt;
            return stt::OfflineSpeech::EngineChoice{row, engine};
        };
        live = std::make_unique<transcription::LiveTranscriber>(lib, prefs, s);
        prefs.setLiveTranscript(true);
        prefs.setDefaultLanguage("en");
        // The constructor's controller was made with a null transcriber, so it is replaced here.
        // Call this before record(), or the running recording is lost with the old controller.
        controller = make();
    }

    std::unique_ptr<CaptureController> make() {
        // The microphone choice is passed as a function reading `includeMic`, so a test can still
        // change the field after the controller exists.
        CaptureController::Services s{*context, lib, prefs, [this] { return includeMic; }, live.get(), nullptr, host,
                                      paths.root()};
        return std::make_unique<CaptureController>(CaptureController::standardParts(s));
    }

    void record(const CaptureSource& source) { test::startRecording(*controller, source); }
    std::optional<int64_t> stop() { return test::stopRecording(*controller); }
    std::vector<float> noteAudio(int64_t id) { return test::noteAudio(lib, id); }
};

TEST(RealRecording, MicrophoneSpeechBecomesANoteWithItsLiveTranscript) {
    Recording r;
    r.withLiveTranscript();
    const auto wav = quorilo::test::speechWAV("Please call me back when the meeting is over.");
    const auto speech = test::load(wav);
    // Only silence is fed at first. The speech waits for play() below, once the transcriber runs,
    // so that its first words are not missed.
    PipeFeeder feeder(r.fifo, toInt16(speech), false);
    r.record(CaptureSource::mic());
    ASSERT_TRUE(quorilo::test::waitUntil(
        [&] { return r.live->phase() == transcription::LiveTranscriber::Phase::running; }));
    feeder.play();
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return feeder.played.load(); }));
    // Gives the samples still in the pipe and the sound server time to reach the recording.
    quorilo::test::spin(1500ms);
    const auto id = r.stop();
    ASSERT_TRUE(id);
    const auto audio = r.noteAudio(*id);
    // The largest lag is the difference in length, so every place where the speech fits is tried:
    // a 6 s note and 3 s of speech allow 48000 samples. A note shorter than the speech scores 0
    // and fails.
    EXPECT_GT(bestCorrelation(audio, speech, audio.size() > speech.size() ? audio.size() - speech.size() : 0), 0.8);
    // The live transcript covered the recording and became the note's.
    const auto note = r.lib.note(*id);
    EXPECT_EQ(note->status, library::TranscriptStatus::done);
    auto transcript = r.lib.transcript(*id);
    ASSERT_TRUE(transcript);
    // The words themselves are the recogniser's business; the sentence is there.
    const std::string text = transcript->text();
    // Three spaces stand for at least four words, leaving room for misheard ones.
    EXPECT_GE(std::count(text.begin(), text.end(), ' '), 3) << text;
    EXPECT_EQ(text.rfind("please", 0), 0u) << text;
    // The live transcript is already the note's, so nothing may be queued for transcribing again.
    EXPECT_TRUE(r.host.queued.empty());
    ASSERT_EQ(r.host.saves.size(), 1u);
    EXPECT_FALSE(r.host.saves[0].transcribing);
}

TEST(RealRecording, CallMixesMeetingAndMicrophoneAtTheirLevels) {
    Recording r;
    auto tone = test::rawTone(r.dir.path(), 1000, 20, 0.4f);
    auto zoom = test::playTone(*r.pulse, tone, kZoom);
    // Two tones of 0.4 add up to at most 0.8, so the mix stays below full scale and each level can
    // be measured by its own frequency.
    PipeFeeder mic(r.fifo, toInt16(sine(300, 20, 0.4f)));
    const auto starting = std::chrono::steady_clock::now();
    r.record(CaptureSource::meetingOf(Meeting{"Zoom", "us.zoom", library::dateFromMs(1'700'000'000'000)}));
    const auto recording = std::chrono::steady_clock::now();
    quorilo::test::spin(3s);
    const auto stopping = std::chrono::steady_clock::now();
    const auto id = r.stop();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(id);
    const auto audio = r.noteAudio(*id);
    const double seconds = audio.size() / 16000.0;
    // The note holds the time it recorded: it began inside record() and ended inside stop(), within 100 ms.
    EXPECT_GE(seconds, std::chrono::duration<double>(stopping - recording).count() - 0.1);
    EXPECT_LE(seconds, std::chrono::duration<double>(stopped - starting).count() + 0.1);
    // The measured second ends half a second before the end, clear of both the start and the stop.
    EXPECT_NEAR(level(audio, 1000, seconds - 1.5, seconds - 0.5), 0.4, 0.1);
    EXPECT_NEAR(level(audio, 300, seconds - 1.5, seconds - 0.5), 0.4, 0.1);
    // A plain M4A in the library, no fragments.
    auto probe = quorilo::test::capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                        quorilo::test::quote(r.lib.audioPath(*r.lib.note(*id))->string()));
    ASSERT_TRUE(probe);
    // ffprobe prints one line per stream, so this also proves that the file has a single stream.
    EXPECT_EQ(*probe, "aac\n");
    EXPECT_TRUE(fs::is_empty(r.paths.root() / "captures"));
}

TEST(RealRecording, LosingTheSoundServerSavesWhatWasRecordedAndSaysSo) {
    Recording r;
    // Takes effect although the controller is already built, because it asks for the value through
    // a function.
    r.includeMic = false;
    auto tone = test::rawTone(r.dir.path(), 440, 20);
    auto app = test::playTone(*r.pulse, tone, kZoom);
    r.record(CaptureSource::system());
    std::optional<int64_t> saved;
    // Connected before the server is killed, so the signal cannot be missed. The optional tells
    // "no signal yet" apart from whatever id arrives.
    QObject::connect(r.controller.get(), &CaptureController::recordingStopped, [&](qint64 id) { saved = id; });
    quorilo::test::spin(2500ms);
    r.pulse->kill();
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return saved.has_value(); }));
    ASSERT_GT(*saved, 0);
    EXPECT_FALSE(r.controller->isRecording());
    ASSERT_FALSE(r.host.toasts.empty());
    EXPECT_EQ(r.host.toasts[0], library::L::raw("mac_err_sound_server_lost"));
    EXPECT_EQ(r.controller->lastError(), library::L::raw("mac_err_sound_server_lost"));
    const auto audio = r.noteAudio(*saved);
    // About 2.5 s were recorded; the margin allows for a slow start and for audio lost with the
    // server.
    EXPECT_GT(audio.size() / 16000.0, 1.5);
    ASSERT_EQ(r.host.saves.size(), 1u);
}

// Run only as the child of the next test: records until it is killed.
TEST(RealRecordingChild, RecordsUntilKilled) {
    const char* root = std::getenv("QUORILO_CRASH_ROOT");
    const char* server = std::getenv("QUORILO_CRASH_SERVER");
    // Run on its own it has nothing to do (a skip would fail the test command).
    if (!root || !server) return;
    quorilo::test::coreApp();
    quorilo::test::ScratchDir dir;
    audio::PulseContext context(server);
    // The library root is the parent's, so the parent finds what is left behind. The private
    // directory and settings are the child's own.
    library::Paths paths{root, dir / "private"};
    library::SettingsStore store{dir / "settings.json"};
    library::Prefs prefs{store};
    library::Library lib{paths};
    prefs.setLiveTranscript(false);
    test::RecordingCaptureHost host;
    CaptureController::Services s{context, lib, prefs, [] { return true; }, nullptr, nullptr, host, root};
    CaptureController controller(CaptureController::standardParts(s));
    controller.start(CaptureSource::system());
    // Keeps the event loop turning until the parent's kill; the limit ends the child if that never
    // comes.
    quorilo::test::spin(600s);
}

TEST(RealRecording, KilledRecordingBecomesANoteAtTheNextLaunch) {
    Recording r;
    auto tone = test::rawTone(r.dir.path(), 440, 30);
    auto app = test::playTone(*r.pulse, tone, kZoom);
    PipeFeeder mic(r.fifo, toInt16(sine(300, 30, 0.3f)));
    const fs::path root = r.paths.root();
    // Starts this same test binary again as a separate process, filtered to the child test, so
    // that killing it leaves the parent's controller and library intact.
    pid_t child = r.pulse->spawn({"/proc/self/exe", "--gtest_filter=RealRecordingChild.RecordsUntilKilled"},
                                 {"QUORILO_CRASH_ROOT=" + root.string(), "QUORILO_CRASH_SERVER=" + r.pulse->server()});
    // Both capture files exist once the recording runs; then it runs for 5 s.
    auto files = [&] {
        for (const auto& folder : CaptureFolder::leftovers(root / "captures")) (void)folder;
        std::vector<fs::path> found;
        // The folder may not exist yet. With an error code the iterator is then simply empty
        // instead of throwing, and the wait tries again.
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(root / "captures", ec))
            if (e.path().extension() == ".m4a") found.push_back(e.path());
        return found;
    };
    ASSERT_TRUE(test::waitFor([&] { return files().size() == 2; }, 60s));
    std::this_thread::sleep_for(5s);
    ::kill(child, SIGKILL);
    // SIGKILL cannot be handled, so the child finishes none of its files. Reaping it makes sure it
    // is gone before they are read.
    int status = 0;
    ::waitpid(child, &status, 0);

    for (const auto& file : files()) {
        SCOPED_TRACE(file.filename().string());
        // At least 5 s were recorded, so a sudden death may cost up to about a second, and the
        // unfinished file must still decode.
        EXPECT_GE(test::load(file).size() / 16000.0, 4.0);
    }
    // The parent's controller uses the same root and plays the part of the next launch.
    r.controller->recoverLeftovers();
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return r.lib.notes().size() == 1; }));
    const auto note = r.lib.notes().front();
    const auto audio = r.noteAudio(note.id);
    EXPECT_GE(audio.size() / 16000.0, 4.0);
    // Seconds 1 to 3 lie within the 4 s just checked. Finding both tones shows that recovery mixed
    // the two capture files.
    EXPECT_GT(level(audio, 440, 1.0, 3.0), 0.2);
    EXPECT_GT(level(audio, 300, 1.0, 3.0), 0.15);
    // The saved notice follows the note in a later turn of the main thread.
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return r.host.saves.size() == 1; }));
    // The child recorded without a live transcript, so the recovered note has to be queued for
    // transcription.
    EXPECT_EQ(r.host.queued, std::vector<int64_t>{note.id});
    EXPECT_TRUE(quorilo::test::waitUntil([&] { return fs::is_empty(root / "captures"); }));
}

}  // namespace
}  // namespace quorilo::capture
