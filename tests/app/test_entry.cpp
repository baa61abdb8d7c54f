// The entry: windows, commands, language rebuild, the program without a tray
// host, one instance per user, and quitting on signals.
#include <gtest/gtest.h>

#include <csignal>

#include <QApplication>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>

#include "app/app_delegate.h"
#include "app/mac_app.h"
#include "app/quit_signals.h"
#include "app/quorilo_mac_app.h"
#include "app/single_instance.h"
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
        delegate = std::make_unique<AppDelegate>(app.services(), [this] { ++quits; });
        entry = std::make_unique<QuoriloMacApp>(app.services(), *delegate, tray);
    }
    void TearDown() override {
        entry.reset();
        delegate.reset();
    }
    test::AppFixture app;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<QuoriloMacApp> entry;
    int quits = 0;
};

TEST_F(EntryTest, MainWindowIsMadeOnDemandWithItsIdAndSizes) {
    make(true);
    entry->start();
    EXPECT_EQ(MacApp::mainWindow(), nullptr) << "with a tray the program starts without a window";
    MacApp::showMainWindow();
    QWidget* window = MacApp::mainWindow();
    ASSERT_NE(window, nullptr);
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

TEST_F(EntryTest, ANewLanguageBuildsTheWindowsAgainWhereTheyWere) {
    make(true);
    MacApp::showMainWindow();
    entry->openSettings();
    QPointer<QWidget> oldMain = entry->mainWindow();
    QPointer<QWidget> oldSettings = entry->settingsWindow();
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
    app.services().prefs().setLanguage("en");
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

TEST(SingleInstance, ASecondLaunchBringsTheFirstForward) {
    test::widgetApp();
    quorilo::test::ScratchDir dir;
    const QString name = QString::fromStdString((dir.path() / "quorilo.socket").string());
    SingleInstance first(name);
    ASSERT_TRUE(first.claim());
    QSignalSpy activations(&first, &SingleInstance::activationRequested);
    // The second launch blocks while it talks to the first, so it runs on a thread of its own.
    bool secondClaimed = true;
    std::thread second([&] {
        SingleInstance other(name);
        secondClaimed = other.claim();
    });
    EXPECT_TRUE(waitUntil([&] { return activations.count() == 1; }));
    second.join();
    EXPECT_FALSE(secondClaimed);
}

TEST(SingleInstance, ASocketLeftByAProgramThatEndedIsTakenOver) {
    test::widgetApp();
    quorilo::test::ScratchDir dir;
    const auto socket = dir.path() / "quorilo.socket";
    quorilo::test::writeFile(socket, "");  // nobody listens behind it
    SingleInstance instance(QString::fromStdString(socket.string()));
    EXPECT_TRUE(instance.claim());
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

}  // namespace
}  // namespace quorilo::app
