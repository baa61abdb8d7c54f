#pragma once
// The main window over a real library in a scratch folder, with fakes for the
// player, the recording controls and the file dialogs, a real live transcriber
// and meeting detector driven by hand, and real AI tasks (rule-based).
#include <QApplication>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_window/main_window.h"
#include "app/main_window/note_player.h"
#include "app/main_window/recording_controls.h"
#include "app/router.h"
#include "capture/fake_process_source.h"
#include "capture/meeting_detector.h"
#include "library/library.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "study/main_thread.h"
#include "support/live_fakes.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"
#include "transcription/live_transcriber.h"

namespace quorilo::app::testing {

namespace fs = std::filesystem;

// One QApplication for the whole test program, offscreen, made before any test.
QApplication& widgetApp();

class FakePlayer : public NotePlayer {
public:
    std::optional<fs::path> loaded;
    int stops = 0;
    void load(const std::optional<fs::path>& file) override {
        loaded = file;
        setDuration(file && fs::exists(*file) ? 60000 : 0);
    }
    void play() override { setPlaying(durationMs_ > 0); }
    void pause() override { setPlaying(false); }
    void stop() override {
        ++stops;
        setPlaying(false);
        setPosition(0);
    }
    void seek(int64_t ms, bool play) override {
        if (durationMs_ == 0) return;
        setPosition(std::clamp<int64_t>(ms, 0, durationMs_));
        setPlaying(play);
    }
    void setRate(double r) override {
        if (r == rate_) return;
        rate_ = r;
        emit rateChanged();
    }
    double rate() const override { return rate_; }
    bool isPlaying() const override { return playing_; }
    int64_t currentMs() const override { return currentMs_; }
    int64_t durationMs() const override { return durationMs_; }

    // What the real player's clock does while playing.
    void setPosition(int64_t ms) {
        if (ms == currentMs_) return;
        currentMs_ = ms;
        emit currentMsChanged();
    }

private:
    void setPlaying(bool on) {
        if (on == playing_) return;
        playing_ = on;
        emit isPlayingChanged();
    }
    void setDuration(int64_t ms) {
        if (ms == durationMs_) return;
        durationMs_ = ms;
        emit durationMsChanged();
    }
    bool playing_ = false;
    int64_t currentMs_ = 0, durationMs_ = 0;
    double rate_ = 1.0;
};

class FakeRecording : public RecordingControls {
public:
    std::vector<capture::CaptureSource> started;
    std::vector<bool> stops;
    bool isRecording() const override { return recording_; }
    void record(const capture::CaptureSource& source) override {
        started.push_back(source);
        set(true);
    }
    void stopRecording(bool open) override {
        stops.push_back(open);
        set(false);
    }
    void set(bool on) {
        if (on == recording_) return;
        recording_ = on;
        emit isRecordingChanged();
    }

private:
    bool recording_ = false;
};

struct WindowFixture {
    test::ScratchDir dir;
    library::Paths paths{dir / "data", dir / "private"};
    library::SettingsStore store{dir / "settings.json"};
    library::Prefs prefs{store};
    library::Library lib{paths, library::systemClock(), nullptr, "en_US"};
    Router router;
    FakeRecording recording;
    std::shared_ptr<test::HeldEngine> engine = std::make_shared<test::HeldEngine>();
    bool liveHasModel = false;
    test::ManualIdle idle;
    std::unique_ptr<transcription::LiveTranscriber> live;
    capture::test::FakeProcessSource processes;
    capture::test::ManualTimer::State timer;
    std::unique_ptr<capture::MeetingDetector> meetings;

    std::vector<int64_t> enqueued, cancelled;
    std::vector<FakePlayer*> players;  // owned by their details
    std::vector<std::vector<fs::path>> imports;
    std::vector<std::string> proposedNames;
    std::optional<fs::path> saveTo;  // none: the save panel is cancelled
    std::vector<fs::path> chosenMedia;
    std::vector<fs::path> revealed;
    std::unique_ptr<MainWindow> window;

    WindowFixture();
    ~WindowFixture();
    MainWindow& open();

    // A note with an audio file (a real one, so hasAudio holds) unless told otherwise.
    int64_t addNote(const std::string& title, int64_t createdMs, bool withAudio = true,
                    const std::function<void(library::Note&)>& edit = {});
    static stt::Transcript transcript(std::vector<std::tuple<double, double, std::string>> segments);
    void select(int64_t id);
    FakePlayer& player() { return *players.back(); }
};

}  // namespace quorilo::app::testing
