// What becomes of a recording when its save goes wrong, against a daemon of the
// test's own with the real library and importer: the capture folder outlives a
// failed save and becomes a note at the next launch, an unreadable capture file
// leaves the other to the note, and a sound-server thread that does not answer
// never holds the main thread.
#include <gtest/gtest.h>

#include <QTimer>
#include <fstream>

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
#include "support/qt_event_loop.h"
#include "support/test_env.h"
#include "transcription/live_transcriber.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::level;

// The microphone is the daemon's own sine source: its sound never depends on a
// client keeping pace.
constexpr double kMicHz = 300;
constexpr double kMicLevel = 0.5;

// Remembers, at each toast, what the test asks it to look at then.
struct WatchingHost : test::RecordingCaptureHost {
    std::function<void()> atToast;
    void toast(const std::string& text) override {
        RecordingCaptureHost::toast(text);
        if (atToast) atToast();
    }
};

// A recorder whose file no decoder can open.
struct UnreadableRecorder : CaptureRecorder {
    void start(const fs::path& file, Started started) override {
        std::ofstream(file) << "these bytes are not audio";
        started(nullptr);
    }
    void stop() override {}
};

struct Bench {
    quorilo::test::ScratchDir dir;
    quorilo::test::PrivatePulse pulse{
        std::vector<std::string>{"module-sine-source source_name=mic rate=16000 frequency=" +
                                 std::to_string(static_cast<int>(kMicHz))}};
    audio::PulseContext context{pulse.server()};
    library::Paths paths{dir / "data", dir / "private"};
    library::SettingsStore store{dir / "settings.json"};
    library::Prefs prefs{store};
    library::Library lib{paths};
    WatchingHost host;
    std::unique_ptr<transcription::LiveTranscriber> live;
    bool includeMic = false;
    std::function<std::unique_ptr<CaptureRecorder>(const TapSelection&)> makeTap;  // none: the real tap
    std::unique_ptr<CaptureController> controller;

    Bench() {
        quorilo::test::coreApp();
        pulse.run({"pactl", "set-default-source", "mic"});
        EXPECT_TRUE(context.waitConnected(10s));
        prefs.setLiveTranscript(false);
    }
    ~Bench() {
        controller.reset();
        live.reset();
    }

    void withLiveTranscript() {
        const stt::ModelDescriptor row = stt::AppleEngines::catalog().at(1);
        transcription::LiveTranscriber::Services s;
        s.engine = [row](const std::optional<std::string>& language)
            -> std::optional<stt::OfflineSpeech::EngineChoice> {
            auto engine = stt::AppleEngines::best(language.value_or("en"));
            if (!engine) return std::nullopt;
            return stt::OfflineSpeech::EngineChoice{row, engine};
        };
        live = std::make_unique<transcription::LiveTranscriber>(lib, prefs, s);
        prefs.setLiveTranscript(true);
        prefs.setDefaultLanguage("en");
    }

    // A controller as the program builds it at launch.
    void launch() {
        CaptureController::Services s{context,    lib,     prefs, [this] { return includeMic; },
                                      live.get(), nullptr, host,  paths.root()};
        auto parts = CaptureController::standardParts(s);
        if (makeTap) parts.makeTap = makeTap;
        controller = std::make_unique<CaptureController>(std::move(parts));
    }

    void record(const CaptureSource& source) { test::startRecording(*controller, source); }
    std::optional<int64_t> stop() { return test::stopRecording(*controller); }
    std::vector<float> noteAudio(int64_t id) { return test::noteAudio(lib, id); }
    std::vector<fs::path> leftovers() { return CaptureFolder::leftovers(paths.root() / "captures"); }
};

TEST(RecordingFailures, AFailedSaveKeepsTheRecordingForTheNextLaunch) {
    Bench b;
    b.withLiveTranscript();
    b.launch();
    b.record(CaptureSource::mic());
    ASSERT_TRUE(quorilo::test::waitUntil(
        [&] { return b.live->phase() == transcription::LiveTranscriber::Phase::running; }));
    quorilo::test::spin(2500ms);

    // The library's audio folder cannot take the note's audio (a file stands in its place).
    const fs::path audio = b.paths.audio();
    fs::remove_all(audio);
    std::ofstream(audio) << "in the way";
    std::optional<transcription::LiveTranscriber::Phase> liveAtToast;
    b.host.atToast = [&] { liveAtToast = b.live->phase(); };

    EXPECT_EQ(b.stop(), std::nullopt);
    ASSERT_EQ(b.host.toasts, std::vector<std::string>{library::L::raw("unknown_error")});
    EXPECT_EQ(liveAtToast, transcription::LiveTranscriber::Phase::off)
        << "the live transcript ends before the toast";
    EXPECT_TRUE(b.lib.notes().empty());
    EXPECT_TRUE(b.host.saves.empty());
    EXPECT_FALSE(b.controller->isSaving());
    // The recording is still there, and a discard while idle leaves it alone.
    b.controller->discard();
    quorilo::test::spin(200ms);
    const auto kept = b.leftovers();
    ASSERT_EQ(kept.size(), 1u);
    const auto captured = test::load(kept[0] / "mic.m4a");
    const double seconds = captured.size() / 16000.0;
    EXPECT_GE(seconds, 2.5);
    EXPECT_NEAR(level(captured, kMicHz, seconds - 1.5, seconds - 0.5), kMicLevel, 0.1);

    // The next launch, with the folder mended, makes it a note queued for transcription.
    fs::remove(audio);
    fs::create_directory(audio);
    b.controller.reset();
    b.launch();
    b.controller->recoverLeftovers();
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return b.lib.notes().size() == 1; }));
    const auto note = b.lib.notes().front();
    const auto sound = b.noteAudio(note.id);
    EXPECT_NEAR(sound.size() / 16000.0, seconds, 0.1);
    EXPECT_NEAR(level(sound, kMicHz, seconds - 1.5, seconds - 0.5), kMicLevel, 0.1);
    EXPECT_EQ(b.host.queued, std::vector<int64_t>{note.id});
    EXPECT_TRUE(quorilo::test::waitUntil([&] { return b.leftovers().empty(); }));
}

TEST(RecordingFailures, AnUnreadableCaptureFileLeavesTheOtherToTheNote) {
    Bench b;
    b.includeMic = true;
    b.makeTap = [](const TapSelection&) { return std::make_unique<UnreadableRecorder>(); };
    b.launch();
    b.record(CaptureSource::system());
    ASSERT_EQ(b.controller->files().size(), 2u);
    quorilo::test::spin(2500ms);
    const auto id = b.stop();
    ASSERT_TRUE(id);
    EXPECT_TRUE(b.host.toasts.empty());
    const auto sound = b.noteAudio(*id);
    const double seconds = sound.size() / 16000.0;
    EXPECT_GE(seconds, 2.0);
    EXPECT_NEAR(level(sound, kMicHz, seconds - 1.5, seconds - 0.5), kMicLevel, 0.1);
    EXPECT_TRUE(b.leftovers().empty());
}

// The main thread's longest stretch without running its event loop while `during` holds.
class MainThreadWatch {
  public:
    MainThreadWatch() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        timer_.start();
    }
    std::chrono::milliseconds longestStall() {
        tick();
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest_);
    }

  private:
    void tick() {
        const auto now = std::chrono::steady_clock::now();
        longest_ = std::max(longest_, now - last_);
        last_ = now;
    }
    QTimer timer_;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longest_{};
};

TEST(RecordingFailures, AStopWhileTheSoundServerThreadHangsNeverHoldsTheMainThread) {
    Bench b;
    b.launch();
    b.record(CaptureSource::mic());
    quorilo::test::spin(1500ms);

    // The connection's thread answers nothing while the loop is held; every wait
    // on it runs into its time limit.
    pa_threaded_mainloop_lock(b.context.loop());
    MainThreadWatch watch;
    std::optional<std::optional<int64_t>> result;
    b.controller->stop([&](std::optional<int64_t> id) { result = id; });
    const bool stopped = quorilo::test::waitUntil([&] { return result.has_value(); });
    quorilo::test::spin(300ms);  // the stop's last references go with the turn that ended it
    const auto stall = watch.longestStall();
    pa_threaded_mainloop_unlock(b.context.loop());

    ASSERT_TRUE(stopped);
    EXPECT_LT(stall, 1000ms) << "the main thread waited on the sound server";
    ASSERT_TRUE(*result) << "the microphone's file is saved once its stop gives up waiting";
    const auto sound = b.noteAudio(**result);
    EXPECT_GE(sound.size() / 16000.0, 1.4) << "what was heard before the server hung is kept";
}

}  // namespace
}  // namespace quorilo::capture
