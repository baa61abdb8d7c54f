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

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>

#include "app/app_delegate.h"
#include "app/mac_app.h"
#include "app/main_window/main_window.h"
#include "app/menu_bar_label.h"
#include "app/menu_bar_panel.h"
#include "app/router.h"
#include "app/quorilo_mac_app.h"
#include "app/settings/settings_window.h"
#include "app_fixture.h"
#include "contrast.h"
#include "library/library.h"
#include "real_input.h"
#include "support/audio_fixtures.h"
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, 10000));

    // Ctrl+, in the main window opens the settings window.
    real::clickAt(real::centreOf(main->noteList()->viewport()));
    real::xdotool("key ctrl+comma");
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return entry.settingsWindow() && entry.settingsWindow()->isVisible(); }));
    auto* settings = static_cast<SettingsWindow*>(entry.settingsWindow());
    settings->move(main->geometry().right() - settings->width() - 40, main->geometry().top() + 80);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, 10000));
    real::screenshot("entry-both-windows");

    // Each key, typed in each window, starts its recording once.
    const std::pair<const char*, CaptureSource> keys[] = {{"ctrl+shift+r", CaptureSource::mic()},
                                                          {"ctrl+shift+s", CaptureSource::system()}};
    const std::pair<const char*, QWidget*> windows[] = {
        {"settings", settings->tabs()->tabBar()}, {"main", main->noteList()->viewport()}};
    for (const auto& [name, target] : windows) {
        SCOPED_TRACE(name);
        real::clickAt(real::centreOf(target));
        const bool active = quorilo::test::waitUntil([&] { return QApplication::activeWindow() == target->window(); }, 10s);
        real::screenshot(std::string("entry-keys-in-") + name);
        ASSERT_TRUE(active) << "active: "
                            << (QApplication::activeWindow() ? QApplication::activeWindow()->objectName().toStdString()
                                                              : std::string("none"));
        for (const auto& [key, source] : keys) {
            SCOPED_TRACE(key);
            app.recording().discard();
            app.recording().starts.clear();
            real::xdotool(std::string("key ") + key);
            ASSERT_TRUE(quorilo::test::waitUntil([&] { return !app.recording().starts.empty(); }, 10s))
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
struct Shell {
    app::test::AppFixture app;
    AppDelegate delegate{app.services(), [] {}};
    QuoriloMacApp entry;
    explicit Shell(std::function<bool()> tray) : entry(app.services(), delegate, std::move(tray)) { entry.start(); }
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, 10000));
    auto* toolbar = main->findChild<QToolBar*>("toolbar");
    QWidget* button = toolbar->widgetForAction(main->findChild<QAction*>("openSettings"));
    ASSERT_TRUE(button && button->isVisible());
    real::clickAt(real::centreOf(button));
    ASSERT_TRUE(quorilo::test::waitUntil(
        [&] { return shell.entry.settingsWindow() && shell.entry.settingsWindow()->isVisible(); }, 10s));
    shell.entry.settingsWindow()->move(main->geometry().center() - QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.entry.settingsWindow(), 10000));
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
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return shell.entry.label().tray().geometry().isValid(); }, 10s));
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, 10000));
    ASSERT_TRUE(main->findChild<QWidget*>("placeholderModels")->isVisible());
    real::screenshot("entry-note-waits-for-model");
}

TEST(EntryRealRun, IdleTrayIconStandsOutOnThePanel) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!real::onX("EntryRealRun.IdleTrayIconStandsOutOnThePanel")) return;
    Shell shell(&QSystemTrayIcon::isSystemTrayAvailable);
    ASSERT_TRUE(shell.entry.inTray()) << "the test desktop has a tray host";
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return shell.entry.label().tray().geometry().isValid(); }, 10s));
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
