// The entry: the window at launch, commands, language rebuild, the program
// without a tray host, and quitting on signals.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QLocale>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "app/app_delegate.h"
#include "app/main_window/main_window.h"
#include "app/menu_bar_label.h"
#include "app/menu_bar_panel.h"
#include "app/settings/settings_window.h"
#include "app/mac_app.h"
#include "app/quit_signals.h"
#include "app/quorilo_mac_app.h"
#include "app_fixture.h"
#include "library/prefs.h"
#include "support/qt_event_loop.h"

namespace quorilo::app {
namespace {

using capture::CaptureSource;
using quorilo::test::waitUntil;

class EntryTest : public ::testing::Test {
protected:
    void make(bool tray) {
        trayHost = tray;
        delegate = std::make_unique<AppDelegate>(app.services(), [this] { ++quits; });
        entry = std::make_unique<QuoriloMacApp>(app.services(), *delegate, [this] { return trayHost; });
    }
    void TearDown() override {
        entry.reset();
        delegate.reset();
    }
    test::AppFixture app;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QuoriloMacApp> entry;
    int quits = 0;
    bool trayHost = true;  // what the tray probe answers
};

TEST_F(EntryTest, TheMainWindowOpensAtLaunchWithItsIdAndSizes) {
    make(true);
    entry->start();
    EXPECT_TRUE(entry->label().tray().isVisible());
    QWidget* window = MacApp::mainWindow();
    ASSERT_NE(window, nullptr) << "a launch shows more than a tray icon";
    EXPECT_EQ(window, entry->mainWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->minimumSize(), QSize(760, 480));
    EXPECT_EQ(window->size(), QSize(1000, 680));
    EXPECT_EQ(window->windowTitle(), "Quorilo");
    // Closing it leaves the program running in the tray; showing it again finds the same window.
    window->close();
    EXPECT_EQ(quits, 0);
    MacApp::showMainWindow();
    EXPECT_EQ(MacApp::mainWindow(), window);
}

TEST_F(EntryTest, AStartAtLoginStaysInTheTrayUnlessThereIsNone) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        make(tray);
        entry->start(QuoriloMacApp::Launch::trayOnly);
        EXPECT_EQ(entry->label().tray().isVisible(), tray);
        EXPECT_EQ(MacApp::mainWindow() != nullptr, !tray) << "the window opens only where nothing else would show";
        TearDown();
    }
}

TEST_F(EntryTest, RecordShortcutsStartTheirSources) {
    make(true);
    MacApp::showMainWindow();
    QWidget* window = entry->mainWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const std::pair<Qt::Key, CaptureSource> cases[] = {{Qt::Key_R, CaptureSource::mic()},
                                                       {Qt::Key_S, CaptureSource::system()}};
    for (const auto& [key, source] : cases) {
        app.recording().discard();
        app.recording().starts.clear();
        QTest::keyClick(window, key, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(app.recording().starts.size(), 1u);
        EXPECT_EQ(app.recording().starts[0], source);
    }
    // While a recording runs the session ignores the command (it starts nothing new).
    QTest::keyClick(window, Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(app.recording().source(), CaptureSource::system());
}

TEST_F(EntryTest, CommandsWorkFromEitherWindowWhileBothAreOpen) {
    make(true);
    MacApp::showMainWindow();
    QWidget* main = entry->mainWindow();
    // Ctrl+, from the main window opens the settings window.
    QApplication::setActiveWindow(main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    QTest::keyClick(main, Qt::Key_Comma, Qt::ControlModifier);
    QWidget* settings = entry->settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    // With both open, each record key starts its source once, from either window.
    const std::pair<Qt::Key, CaptureSource> cases[] = {{Qt::Key_R, CaptureSource::mic()},
                                                       {Qt::Key_S, CaptureSource::system()}};
    for (QWidget* window : {main, settings}) {
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        for (const auto& [key, source] : cases) {
            app.recording().discard();
            app.recording().starts.clear();
            QTest::keyClick(window, key, Qt::ControlModifier | Qt::ShiftModifier);
            ASSERT_EQ(app.recording().starts.size(), 1u) << window->objectName().toStdString();
            EXPECT_EQ(app.recording().starts[0], source);
        }
    }
    // From the tray's panel alone (no window shown), Ctrl+, still reaches the settings.
    settings->close();
    main->close();
    entry->panel().show();
    QApplication::setActiveWindow(&entry->panel());
    QTest::keyClick(&entry->panel(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(settings->isVisible());
}

TEST_F(EntryTest, ANewLanguageBuildsTheWindowsAgainWhereTheyWere) {
    make(true);
    MacApp::showMainWindow();
    entry->openSettings();
    QPointer<QWidget> oldMain = entry->mainWindow();
    QPointer<QWidget> oldSettings = entry->settingsWindow();
    QApplication::setActiveWindow(oldSettings);
    ASSERT_TRUE(QTest::qWaitForWindowActive(oldSettings));
    oldMain->move(40, 50);
    const QRect where = oldMain->geometry();
    app.services().prefs().setLanguage("de");
    ASSERT_TRUE(waitUntil([&] { return oldMain.isNull(); }));
    ASSERT_NE(entry->mainWindow(), nullptr);
    EXPECT_TRUE(entry->mainWindow()->isVisible());
    EXPECT_EQ(entry->mainWindow()->geometry(), where);
    // The settings window rebuilds its own panes in place.
    EXPECT_EQ(entry->settingsWindow(), oldSettings.data());
    EXPECT_TRUE(waitUntil([&] { return entry->settingsWindow()->windowTitle() == "Einstellungen"; }));
    // The user chose the language in the settings window, which stays in front.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(entry->mainWindow()));
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == entry->settingsWindow(); }));
    // Numbers that Qt formats follow the interface language too.
    EXPECT_EQ(QLocale().toString(0.75), "0,75");
    app.services().prefs().setLanguage("en");
    EXPECT_EQ(QLocale().toString(0.75), "0.75");
}

TEST_F(EntryTest, TheWindowsTakeTheAmberTintAsTheirAccent) {
    make(true);
    MacApp::showMainWindow();
    entry->openSettings();
    for (QWidget* window : {entry->mainWindow(), entry->settingsWindow(), static_cast<QWidget*>(&entry->panel())}) {
        SCOPED_TRACE(window->objectName().toStdString());
        EXPECT_EQ(window->palette().color(QPalette::Active, QPalette::Highlight), MacApp::amber());
        // Selected text stays readable on amber.
        const QColor text = window->palette().color(QPalette::Active, QPalette::HighlightedText);
        EXPECT_LT(text.lightnessF(), 0.3);
    }
}

TEST_F(EntryTest, WithoutATrayTheMainWindowOpensAndClosingItQuitsUnderTheQuitRule) {
    make(false);
    entry->start();
    QWidget* window = MacApp::mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    app.recording().setRecording(CaptureSource::mic(), capture::Date{});
    window->close();
    EXPECT_EQ(quits, 0) << "the recording is saved first";
    EXPECT_TRUE(app.recording().isSaving());
    app.recording().finishSave(9);
    EXPECT_EQ(quits, 1);
}

TEST_F(EntryTest, WithoutATrayTheMainWindowsToolbarOpensTheSettings) {
    make(false);
    entry->start();
    QWidget* window = entry->mainWindow();
    ASSERT_NE(window, nullptr);
    auto* settings = window->findChild<QAction*>("openSettings");
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    ASSERT_NE(entry->settingsWindow(), nullptr);
    EXPECT_TRUE(entry->settingsWindow()->isVisible());
    // A note waiting for a model leads to the models pane.
    entry->settingsWindow()->close();
    static_cast<MainWindow*>(window)->deps().openModels();
    auto* shown = static_cast<SettingsWindow*>(entry->settingsWindow());
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->tabs()->currentIndex(), SettingsWindow::models);
}

TEST_F(EntryTest, TheProgramFollowsTheTrayHostAsItComesAndGoes) {
    make(false);
    entry->start();
    QWidget* window = entry->mainWindow();
    ASSERT_NE(window, nullptr);
    // A desktop panel that starts after the program: the icon shows, and closing the window no longer quits.
    trayHost = true;
    ASSERT_TRUE(waitUntil([&] { return entry->inTray(); }));
    EXPECT_TRUE(entry->label().tray().isVisible());
    window->close();
    EXPECT_EQ(quits, 0);
    // The panel goes away: the window stands in again, and closing it quits.
    trayHost = false;
    ASSERT_TRUE(waitUntil([&] { return !entry->inTray(); }));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(entry->label().tray().isVisible());
    window->close();
    EXPECT_EQ(quits, 1);
}

// Scripted runs read where the controls are from the maps the windows write;
// the settings window's follows its panes. The program then ends with its
// panel and both windows open: the panel's last events, sent while it is
// destroyed, must not reach the shell's filter once its members are gone.
TEST_F(EntryTest, ControlMapsFollowTheWindowsAndTheProgramEndsWithEverythingOpen) {
    quorilo::test::ScratchDir maps;
    qputenv("QUORILO_WIDGET_MAP", QByteArray::fromStdString(maps.path().string()));
    make(true);
    entry->start();
    entry->openSettings();
    auto* settings = static_cast<SettingsWindow*>(entry->settingsWindow());
    settings->showTab(SettingsWindow::general);
    auto mapHas = [&](const char* window, const std::string& control) {
        std::ifstream in(maps.path() / (std::string(window) + ".txt"));
        for (std::string name; in >> name;)
            if (name == control) return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return mapHas("settings", "autoTranscribe"); }));
    EXPECT_TRUE(waitUntil([&] { return mapHas("main", "settingsButton"); }));
    entry->togglePanel();
    EXPECT_TRUE(waitUntil([&] { return mapHas("panel", "quit"); }));
    entry.reset();
    qunsetenv("QUORILO_WIDGET_MAP");
}

TEST(QuitSignals, TermAndIntArriveOnTheMainThread) {
    test::widgetApp();
    QuitSignals quit;
    QSignalSpy spy(&quit, &QuitSignals::quitRequested);
    for (int s : {SIGTERM, SIGINT}) {
        const int before = static_cast<int>(spy.count());
        ::raise(s);
        ASSERT_TRUE(waitUntil([&] { return spy.count() == before + 1; })) << s;
        EXPECT_EQ(spy.last().at(0).toInt(), s);
    }
}

// A SIGTERM while the launch is still being built (before the object that answers
// it exists) is kept for it, instead of ending the process half made.
TEST(QuitSignals, ASignalBeforeTheProgramIsBuiltIsKeptForIt) {
    QuitSignals::install();
    ::raise(SIGTERM);
    test::widgetApp();
    QuitSignals quit;
    QSignalSpy spy(&quit, &QuitSignals::quitRequested);
    EXPECT_TRUE(quit.arrived());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);
    EXPECT_TRUE(quit.arrived()) << "it stays known";
    EXPECT_EQ(spy.count(), 1);
}

}  // namespace
}  // namespace quorilo::app
