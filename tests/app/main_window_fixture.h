#pragma once
// The main window over a real library in a scratch folder, with fakes for the
// player, the recording controls and the file dialogs, a real live transcriber
// and meeting detector driven by hand, and real AI tasks (rule-based).
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio_export_runner.h"
#include "app/main_window/main_window.h"
#include "app/main_window/note_detail.h"
#include "app/main_window/recording_controls.h"
#include "app/router.h"
#include "audio/player.h"
#include "capture/fake_process_source.h"
#include "capture/import_runner.h"
#include "capture/meeting_detector.h"
#include "library/library.h"
#include "library/prefs.h"
#include "library/settings_store.h"
#include "study/ai_task_runner.h"
#include "study/main_thread.h"
#include "support/fake_playback.h"
#include "support/live_fakes.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"
#include "transcription/live_transcriber.h"

namespace quorilo::app::testing {

namespace fs = std::filesystem;

// One QApplication for the whole test program, made before any test: offscreen,
// or on the platform that QUORILO_TEST_QPA names.
QApplication& widgetApp();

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
    quorilo::test::ScratchDir dir;
    library::Paths paths{dir / "data", dir / "private"};
    library::SettingsStore store{dir / "settings.json"};
    library::Prefs prefs{store};
    library::Library lib{paths, library::systemClock(), nullptr, "en_US"};
    Router router;
    FakeRecording recording;
    std::shared_ptr<quorilo::test::HeldEngine> engine = std::make_shared<quorilo::test::HeldEngine>();
    bool liveHasModel = false;
    quorilo::test::ManualIdle idle;
    std::unique_ptr<transcription::LiveTranscriber> live;
    capture::test::FakeProcessSource processes;
    capture::test::ManualTimer::State timer;
    std::unique_ptr<capture::MeetingDetector> meetings;
    study::AITaskRunner aiTasks;  // before the library goes, its tasks are cancelled
    AudioExportRunner audioExports{paths};  // as the AI tasks

    std::vector<int64_t> enqueued, cancelled;
    quorilo::test::FakePlayback playback;      // every note's audio plays here, silently
    audio::PlaybackOpener realPlayback;        // set: notes play through it instead (a sound server)
    std::vector<audio::Player*> players;  // owned by their details
    std::vector<std::vector<fs::path>> imports;
    std::vector<std::string> proposedNames;
    std::optional<fs::path> saveTo;  // none: the save panel is cancelled
    std::function<void()> whileSavePanelOpen;  // what happens while the panel's own loop runs
    std::vector<fs::path> chosenMedia;
    std::vector<fs::path> revealed;
    int modelsOpened = 0;
    capture::ImportRunner* importer = nullptr;  // the imports the list shows; none by default
    std::unique_ptr<MainWindow> window;

    WindowFixture();
    ~WindowFixture();
    MainWindow& open();

    // A note with an audio file of 60 s (a file on disk, so hasAudio holds; the
    // fake playback plays it) unless told otherwise.
    int64_t addNote(const std::string& title, int64_t createdMs, bool withAudio = true,
                    const std::function<void(library::Note&)>& edit = {});
    // A note whose audio is a copy of `sound` stored as `file` in the audio folder.
    int64_t addNoteWithSound(const std::string& title, int64_t createdMs, const std::filesystem::path& sound,
                             const std::string& file);
    static stt::Transcript transcript(std::vector<std::tuple<double, double, std::string>> segments);
    // One pass of the live transcriber (started with a model) over `seconds` more
    // audio, answered with `segments` (seconds from the window's start); returns
    // once the loop waits for more.
    void livePass(double seconds, std::vector<std::tuple<double, double, std::string>> segments);
    // The live card is at its end: the scroll bar at its maximum and the last
    // line of the text inside the visible part.
    static ::testing::AssertionResult showsNewestLine(const QWidget& card);
    // Every transcript row of the detail lies inside the view's width, is
    // tall enough for its text wrapped to that width, and no horizontal scroll
    // bar shows.
    static ::testing::AssertionResult rowsWrapToTheView(const NoteDetail& detail);
    void select(int64_t id);
    audio::Player& player() { return *players.back(); }
};

}  // namespace quorilo::app::testing
