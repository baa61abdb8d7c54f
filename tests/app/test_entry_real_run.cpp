// The program's windows on a real X server, driven by real key presses
// (xdotool): the record keys and Ctrl+, work while the main window and the
// settings window are both open, from whichever of them has the focus.
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QImage>
#include <QListView>
#include <QListWidget>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/app_delegate.h"
#include "app/mac_app.h"
#include "app/main_window/main_window.h"
#include "app/main_window/note_detail.h"
#include "app/menu_bar_label.h"
#include "app/menu_bar_panel.h"
#include "app/router.h"
#include "app/quorilo_mac_app.h"
#include "app/settings/settings_window.h"
#include "app_fixture.h"
#include "contrast.h"
#include "library/library.h"
#include "library/prefs.h"
#include "real_input.h"
#include "support/audio_fixtures.h"
#include "support/private_pulse.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

using namespace quorilo;
using namespace quorilo::app;
using namespace std::chrono_literals;
namespace real = quorilo::app::testing::real;
using capture::CaptureSource;

TEST(EntryRealRun, RecordKeysAndSettingsKeyWithBothWindowsOpen) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!quorilo::test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    if (!real::onX("EntryRealRun.RecordKeysAndSettingsKeyWithBothWindowsOpen")) return;
    app::test::AppFixture app;
    AppDelegate delegate(app.services(), [] {});
    QuoriloMacApp entry(app.services(), delegate, [] { return true; });
    entry.start();
    MacApp::showMainWindow();
    auto* main = static_cast<MainWindow*>(entry.mainWindow());
    main->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, quorilo::test::kAnyMachineMs));

    // Ctrl+, in the main window opens the settings window.
    real::clickAt(real::centreOf(main->noteList()->viewport()));
    real::xdotool("key ctrl+comma");
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return entry.settingsWindow() && entry.settingsWindow()->isVisible(); }));
    auto* settings = static_cast<SettingsWindow*>(entry.settingsWindow());
    settings->move(main->geometry().right() - settings->width() - 40, main->geometry().top() + 80);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, quorilo::test::kAnyMachineMs));
    real::screenshot("entry-both-windows");

    // Each key, typed in each window, starts its recording once.
    const std::pair<const char*, CaptureSource> keys[] = {{"ctrl+shift+r", CaptureSource::mic()},
                                                          {"ctrl+shift+s", CaptureSource::system()}};
    const std::pair<const char*, QWidget*> windows[] = {
        {"settings", settings->tabs()->tabBar()}, {"main", main->noteList()->viewport()}};
    for (const auto& [name, target] : windows) {
        SCOPED_TRACE(name);
        real::clickAt(real::centreOf(target));
        const bool active = quorilo::test::waitUntil([&] { return QApplication::activeWindow() == target->window(); });
        real::screenshot(std::string("entry-keys-in-") + name);
        ASSERT_TRUE(active) << "active: "
                            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString()
                                                              : std::string("none"));
        for (const auto& [key, source] : keys) {
            SCOPED_TRACE(key);
            app.recording().discard();
            app.recording().starts.clear();
            real::xdotool(std::string("key ") + key);
            ASSERT_TRUE(quorilo::test::waitUntil([&] { return !app.recording().starts.empty(); }))
                << "the key did nothing";
            EXPECT_EQ(app.recording().starts.size(), 1u);
            EXPECT_EQ(app.recording().starts[0], source);
        }
    }
    app.recording().discard();
}

namespace {

using quorilo::app::testing::contrast;

// The program as the shell builds it over the fixture's services, with the real tray host's answer.
// With `realRecording`, the program's own capture controller records from the
// default source of the sound server that PULSE_SERVER names.
struct Shell {
    app::test::AppFixture app;
    AppDelegate delegate{app.services(), [] {}};
    QuoriloMacApp entry;
    explicit Shell(std::function<bool()> tray, bool realRecording = false)
        : app(realRecording), entry(app.services(), delegate, std::move(tray)) {
        entry.start();
    }
    // Opens the panel with a click on the tray icon; a click that lands while the
    // icon is still docking is lost, and the user clicks again (three tries).
    bool openPanel() {
        if (!quorilo::test::waitUntil([&] { return entry.label().tray().geometry().isValid(); })) return false;
        for (int attempt = 0; attempt < 3 && !entry.panel().isVisible(); ++attempt) {
            real::clickAt(entry.label().tray().geometry().center());
            quorilo::test::waitUntil([&] { return entry.panel().isVisible(); }, 4s);
        }
        return entry.panel().isVisible();
    }
    void clickInPanel(const char* name) {
        QWidget* control = entry.panel().findChild<QWidget*>(name);
        ASSERT_TRUE(control && control->isVisible()) << name;
        real::clickAt(real::centreOf(control));
    }
};

// A microphone that speaks: a pipe source on a daemon of the test's own, fed at
// the real pace with silence, then with the speech once play() is called.
class SpeakingMicrophone {
public:
    explicit SpeakingMicrophone(std::vector<int16_t> speech)
        : fifo_(dir_ / "mic.fifo"),
          pulse_({"module-pipe-source source_name=speech format=s16le rate=16000 channels=1 file=" + fifo_.string()}),
          speech_(std::move(speech)) {
        pulse_.run({"pactl", "set-default-source", "speech"});
        writer_ = std::thread([this] { feed(); });
    }
    ~SpeakingMicrophone() {
        quit_ = true;
        writer_.join();
    }
    std::string server() const { return pulse_.server(); }
    void play() { playing_ = true; }
    bool played() const { return played_; }

private:
    void feed() {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        constexpr size_t kChunk = 320;  // 20 ms
        size_t at = 0;
        auto due = std::chrono::steady_clock::now();
        std::vector<int16_t> chunk(kChunk);
        while (!quit_ && fd >= 0) {
            std::fill(chunk.begin(), chunk.end(), 0);
            if (playing_ && at < speech_.size()) {
                const size_t n = std::min(kChunk, speech_.size() - at);
                std::copy_n(speech_.begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin());
                at += n;
                played_ = at >= speech_.size();
            }
            // Nobody reading drops the audio, as a microphone's would be.
            [[maybe_unused]] const auto written = ::write(fd, chunk.data(), chunk.size() * sizeof(int16_t));
            due += 20ms;
            std::this_thread::sleep_until(due);
        }
        if (fd >= 0) ::close(fd);
    }

    quorilo::test::ScratchDir dir_;
    std::filesystem::path fifo_;
    quorilo::test::PrivatePulse pulse_;
    std::vector<int16_t> speech_;
    std::atomic<bool> playing_{false}, played_{false}, quit_{false};
    std::thread writer_;
};

}  // namespace

TEST(EntryRealRun, SettingsFromTheMainWindowWithoutATrayHost) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!quorilo::test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    if (!real::onX("EntryRealRun.SettingsFromTheMainWindowWithoutATrayHost")) return;
    Shell shell([] { return false; });
    auto* main = static_cast<MainWindow*>(shell.entry.mainWindow());
    ASSERT_TRUE(main) << "without a tray host the main window opens at launch";
    main->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, quorilo::test::kAnyMachineMs));
    auto* toolbar = main->findChild<QToolBar*>("toolbar");
    QWidget* button = toolbar->widgetForAction(main->findChild<QAction*>("openSettings"));
    ASSERT_TRUE(button && button->isVisible());
    real::clickAt(real::centreOf(button));
    ASSERT_TRUE(quorilo::test::waitUntil(
        [&] { return shell.entry.settingsWindow() && shell.entry.settingsWindow()->isVisible(); }));
    shell.entry.settingsWindow()->move(main->geometry().center() - QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.entry.settingsWindow(), quorilo::test::kAnyMachineMs));
    real::screenshot("entry-no-tray-settings");
}

TEST(EntryRealRun, PanelRowFollowsANoteAndANoteWaitsForAModel) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!quorilo::test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    if (!real::onX("EntryRealRun.PanelRowFollowsANoteAndANoteWaitsForAModel")) return;
    Shell shell(&QSystemTrayIcon::isSystemTrayAvailable);
    ASSERT_TRUE(shell.entry.inTray()) << "the test desktop has a tray host";
    auto& library = shell.app.services().library();
    shell.app.addNote("Team standup", 1'800'000'000);
    const int64_t lecture = shell.app.addNote("Lecture on tides", 1'800'000'600);
    library.update(lecture, [](library::Note& n) {
        n.status = library::TranscriptStatus::running;
        n.progress = 0.12;
    });
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return shell.entry.label().tray().geometry().isValid(); }));
    // A click on the icon opens the panel beside it; a click that lands while the
    // icon is still docking is lost, and the user clicks again (three tries).
    for (int attempt = 0; attempt < 3 && !shell.entry.panel().isVisible(); ++attempt) {
        real::clickAt(shell.entry.label().tray().geometry().center());
        quorilo::test::waitUntil([&] { return shell.entry.panel().isVisible(); }, 4s);
    }
    ASSERT_TRUE(shell.entry.panel().isVisible());
    real::screenshot("entry-panel-row-before");
    library.update(lecture, [](library::Note& n) {
        n.progress = 0.64;
        n.title = "Lecture on tides and currents";
    });
    auto* recent = shell.entry.panel().findChild<QListWidget*>("recent");
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->item(0)->text(), "Lecture on tides and currents");
    real::screenshot("entry-panel-row-after");
    shell.entry.panel().hide();

    // A note that waits for a speech model, in the main window.
    const int64_t waiting = shell.app.addNote("Interview in Portuguese", 1'800'001'200);
    const auto audio = shell.app.services().library().paths().audio() / "interview.wav";
    std::filesystem::create_directories(audio.parent_path());
    std::filesystem::copy_file(quorilo::test::toneWAV(440, 1.0), audio);
    library.update(waiting, [](library::Note& n) {
        n.audioFile = "interview.wav";
        n.status = library::TranscriptStatus::none;
        n.error = "no_model";
    });
    shell.app.services().router().setSelected(waiting);
    MacApp::showMainWindow();
    QWidget* main = shell.entry.mainWindow();
    main->move(0, 30);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, quorilo::test::kAnyMachineMs));
    ASSERT_TRUE(main->findChild<QWidget*>("placeholderModels")->isVisible());
    real::screenshot("entry-note-waits-for-model");
}

TEST(EntryRealRun, IdleTrayIconStandsOutOnThePanel) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!real::onX("EntryRealRun.IdleTrayIconStandsOutOnThePanel")) return;
    Shell shell(&QSystemTrayIcon::isSystemTrayAvailable);
    ASSERT_TRUE(shell.entry.inTray()) << "the test desktop has a tray host";
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return shell.entry.label().tray().geometry().isValid(); }));
    quorilo::test::spin(500ms);  // the icon's first paint reaches the server
    const QRect icon = shell.entry.label().tray().geometry();
    // The icon as it shows on the panel; its corner is the panel itself (the wave keeps clear of it).
    const QImage shown =
        QGuiApplication::primaryScreen()->grabWindow(0, icon.x(), icon.y(), icon.width(), icon.height()).toImage();
    const QColor panel = shown.pixelColor(0, 0);
    double best = 1;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) best = std::max(best, contrast(shown.pixelColor(x, y), panel));
    std::cout << "[real run] idle icon on a panel of " << panel.name().toStdString() << ": contrast " << best << "\n";
    EXPECT_GE(best, 3.0);
    real::screenshot("entry-tray-idle");
}

// A recording of real speech through the microphone, stopped from the panel with
// real clicks: the new note is selected and the main window comes forward as
// soon as the note is in the library; until its transcript is there the note
// shows that it is being transcribed (the live transcript finishing, or a batch
// job), in the list and in the detail, and never offers to be transcribed.
TEST(EntryRealRun, StoppedFromThePanelTheNoteOpensAtOnceAndShowsItIsBeingTranscribed) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!quorilo::test::haveTool("xdotool") || !quorilo::test::haveTool("pulseaudio"))
        GTEST_SKIP() << "xdotool or pulseaudio missing";
    if (!real::onX("EntryRealRun.StoppedFromThePanelTheNoteOpensAtOnceAndShowsItIsBeingTranscribed")) return;
    const auto jfk = std::filesystem::path(QUORILO_SOURCE_DIR) / "third_party/whisper.cpp/samples/jfk.mp3";
    ASSERT_TRUE(std::filesystem::exists(jfk)) << jfk;
    std::vector<int16_t> speech;
    for (float x : quorilo::test::ffmpegDecoded(jfk)) speech.push_back(static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767));
    SpeakingMicrophone mic(std::move(speech));
    ::setenv("PULSE_SERVER", mic.server().c_str(), 1);  // before the program's sound-server connection

    Shell shell(&QSystemTrayIcon::isSystemTrayAvailable, true);
    ASSERT_TRUE(shell.entry.inTray()) << "the test desktop has a tray host";
    auto& prefs = shell.app.services().prefs();
    prefs.setLiveTranscript(true);
    prefs.setAutoTranscribe(true);
    prefs.setDiarization(false);
    prefs.setDefaultLanguage("en");
    auto& library = shell.app.services().library();
    auto& recording = shell.app.services().recording();

    ASSERT_TRUE(shell.openPanel());
    shell.clickInPanel("recordMic");
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return recording.isRecording(); }));
    quorilo::test::spin(1s);
    mic.play();
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return mic.played(); }));
    quorilo::test::spin(1s);
    ASSERT_TRUE(shell.openPanel());
    real::screenshot("stop-from-panel-before");
    shell.clickInPanel("stopAndSave");

    // Every few milliseconds until the transcript is there: what the user sees.
    std::optional<int64_t> id;
    int looks = 0, shots = 0;
    bool transcribed = false;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!transcribed && std::chrono::steady_clock::now() < deadline) {
        quorilo::test::spin(20ms);
        const auto notes = library.live();
        if (notes.empty()) continue;
        ASSERT_EQ(notes.size(), 1u);
        const library::Note note = notes.front();
        if (!id) {
            id = note.id;
            // The note's first appearance: one more turn of the event loop at most.
            quorilo::test::spin(50ms);
        }
        auto* main = static_cast<MainWindow*>(shell.entry.mainWindow());
        ASSERT_TRUE(main && main->isVisible()) << "the main window comes forward with the note";
        ASSERT_EQ(shell.app.services().router().selected(), id) << "the new note is selected";
        auto* detail = main->findChild<NoteDetail*>();
        ASSERT_TRUE(detail && detail->noteId() == *id);
        const library::Note now = *library.note(*id);
        transcribed = now.status == library::TranscriptStatus::done;
        ++looks;
        if (transcribed) break;
        auto* transcribe = detail->findChild<QWidget*>("placeholderTranscribe");
        EXPECT_FALSE(transcribe->isVisible()) << "a Transcribe offer while the note is being transcribed";
        EXPECT_TRUE(now.status == library::TranscriptStatus::running || now.status == library::TranscriptStatus::queued)
            << "status " << static_cast<int>(now.status);
        EXPECT_TRUE(detail->findChild<QWidget*>("statusBanner")->isVisible());
        if (shots++ == 0) real::screenshot("stop-from-panel-note-transcribing");
    }
    ASSERT_TRUE(transcribed) << "no transcript within two minutes";
    EXPECT_GE(looks, 1);
    auto* detail = shell.entry.mainWindow()->findChild<NoteDetail*>();
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return detail->segmentList()->isVisible(); }));
    EXPECT_FALSE(detail->findChild<QWidget*>("statusBanner")->isVisible());
    EXPECT_GE(library.transcript(*id)->segments.size(), 1u);
    real::screenshot("stop-from-panel-note-transcribed");
    std::cout << "[real run] " << looks << " looks before the transcript; "
              << (library.note(*id)->rtf ? "batch" : "live") << " transcript: " << library.transcript(*id)->text()
              << "\n";
}
