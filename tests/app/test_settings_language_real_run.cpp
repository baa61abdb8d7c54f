// A new interface language chosen in the settings window, with real clicks on a
// real X server under a real window manager: the main window is built again in
// the new language, and the settings window, where the user is working, keeps
// the keyboard focus on its language picker (typing does not land in the main
// window's search field, and the keys reach the picker without a Tab first).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "app/app_delegate.h"
#include "app/mac_app.h"
#include "app/main_window/main_window.h"
#include "app/quorilo_mac_app.h"
#include "app/settings/settings_window.h"
#include "app_fixture.h"
#include "library/prefs.h"
#include "real_input.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

using namespace quorilo;
using namespace quorilo::app;
using namespace std::chrono_literals;
namespace real = quorilo::app::testing::real;
using quorilo::test::waitUntil;

namespace {

QString activeName() {
    QWidget* w = QApplication::activeWindow();
    return w ? w->objectName() : QStringLiteral("none");
}

// What the screen holds when a click did not land where it was aimed: the
// stacking order, the active window, the window under the pointer, and where
// the X server and Qt each put the window, and a screenshot in the working folder.
void describeScreen(const QWidget* window) {
    const std::string d = "DISPLAY=" + quorilo::test::quote(real::display()) + " ";
    std::cout << "--- the screen: Qt puts the window at " << window->geometry().x() << "," << window->geometry().y()
              << " (frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << "), id "
              << window->winId() << "; active in Qt: " << activeName().toStdString() << "\n"
              << std::flush;
    quorilo::test::run(d + "xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW");
    quorilo::test::run(d + "xdotool getmouselocation --shell");
    quorilo::test::run(d + "xdotool getwindowgeometry " + std::to_string(window->winId()));
    quorilo::test::run(d + "xwininfo -root -children | grep -E '^ +0x' | grep -v 'has no name'");
    const auto shot = std::filesystem::absolute("settings-tab-not-reached.png").string();
    if (quorilo::test::run(d + "import -window root " + quorilo::test::quote(shot)) == 0)
        std::cout << "--- the screen: " << shot << "\n";
}

QString focusName() {
    QWidget* w = QApplication::focusWidget();
    return w ? QString::fromUtf8(w->metaObject()->className()) + " " + w->objectName() : QStringLiteral("none");
}

}  // namespace

TEST(SettingsRealRun, ALanguageChosenInTheSettingsWindowLeavesItFocused) {
    if (real::display().empty()) GTEST_SKIP() << "no X server from the test services";
    if (!quorilo::test::haveTool("xdotool")) GTEST_SKIP() << "xdotool missing";
    if (!real::onX("SettingsRealRun.ALanguageChosenInTheSettingsWindowLeavesItFocused")) return;
    app::test::AppFixture app;
    AppDelegate delegate(app.services(), [] {});
    QuoriloMacApp entry(app.services(), delegate, [] { return true; });
    entry.start();
    MacApp::showMainWindow();
    QPointer<QWidget> oldMain = entry.mainWindow();
    oldMain->move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(oldMain, quorilo::test::kAnyMachineMs));
    // Ctrl+, in the main window opens the settings window.
    real::clickAt(real::centreOf(static_cast<MainWindow*>(oldMain.data())->noteList()->viewport()));
    real::xdotool("key ctrl+comma");
    ASSERT_TRUE(waitUntil([&] { return entry.settingsWindow() && entry.settingsWindow()->isVisible(); }));
    auto* settings = static_cast<SettingsWindow*>(entry.settingsWindow());
    settings->move(oldMain->geometry().right() - settings->width() - 40, oldMain->geometry().top() + 80);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, quorilo::test::kAnyMachineMs));

    // The General pane, its language picker opened with a click, German clicked in its list.
    QTabBar* bar = settings->tabs()->tabBar();
    // A click that comes while the window manager still places the window it just moved
    // lands beside the tab; a user clicks again, and so does this, where the tab is now.
    const auto onGeneral = [&] { return settings->tabs()->currentIndex() == SettingsWindow::general; };
    for (auto until = std::chrono::steady_clock::now() + quorilo::test::kAnyMachine;
         !onGeneral() && std::chrono::steady_clock::now() < until;) {
        real::clickAt(bar->mapToGlobal(bar->tabRect(SettingsWindow::general).center()));
        waitUntil(onGeneral, std::chrono::seconds(5));
    }
    if (!onGeneral()) describeScreen(settings);
    ASSERT_TRUE(onGeneral());
    auto* picker = settings->findChild<QComboBox*>("interfaceLanguage");
    ASSERT_TRUE(picker);
    const int german = picker->findData(QStringLiteral("de"));
    ASSERT_GE(german, 0);
    real::clickAt(real::centreOf(picker));
    QAbstractItemView* list = picker->view();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); })) << "the picker did not open";
    const QRect item = list->visualRect(list->model()->index(german, 0));
    real::clickAt(list->viewport()->mapToGlobal(item.center()));
    ASSERT_TRUE(waitUntil([&] { return app.services().prefs().language() == "de"; }));

    // The main window built again in German where it stood, shown by the window manager.
    ASSERT_TRUE(waitUntil([&] { return oldMain.isNull() && entry.mainWindow(); }));
    auto* main = static_cast<MainWindow*>(entry.mainWindow());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, quorilo::test::kAnyMachineMs));
    ASSERT_TRUE(waitUntil([&] { return settings->windowTitle() == "Einstellungen"; }));
    // One round trip through the X server: the window manager has placed and focused what it meant to.
    real::xdotool("getwindowfocus");
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == settings; }))
        << "active: " << activeName().toStdString();

    // Typing goes to the settings window, not to the main window's search field.
    real::xdotool("type --delay 20 123");
    auto* search = main->findChild<QLineEdit*>("search");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->text().toStdString(), "") << "the keys went to the main window";
    EXPECT_EQ(app.services().prefs().language(), "de");
    EXPECT_EQ(QApplication::activeWindow(), settings) << "active: " << activeName().toStdString();
    // The rebuilt language picker has the keyboard: Down, without a Tab first, chooses the next language.
    auto* rebuilt = settings->findChild<QComboBox*>("interfaceLanguage");
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(QApplication::focusWidget(), rebuilt) << "focus: " << focusName().toStdString();
    real::screenshot("settings-language-changed");
    const std::string after = rebuilt->itemData(german + 1).toString().toStdString();
    real::xdotool("key Down");
    EXPECT_TRUE(waitUntil([&] { return app.services().prefs().language() == after; }))
        << "the key did not reach the picker; focus: " << focusName().toStdString();
    EXPECT_TRUE(waitUntil([&] { return settings->windowTitle() != "Einstellungen"; }));
    auto* again = settings->findChild<QComboBox*>("interfaceLanguage");
    EXPECT_TRUE(waitUntil([&] { return QApplication::focusWidget() == again; }))
        << "focus: " << focusName().toStdString();
}
