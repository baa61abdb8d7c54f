// The built program launched on the test desktop as a user launches it: its
// main window opens at once, closing it leaves the tray icon, a second launch
// brings the window back, a start at login stays in the tray.
#include <gtest/gtest.h>

#include <chrono>

#include "app_fixture.h"
#include "launched_program.h"
#include "real_input.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::app {
namespace {

namespace fs = std::filesystem;
namespace real = testing::real;
using namespace std::chrono_literals;
using quorilo::test::waitUntil;
using testing::LaunchedProgram;

bool haveDesktop() {
    return !real::display().empty() && quorilo::test::haveTool("xdotool") && quorilo::test::haveTool("xwininfo") &&
           fs::exists(LaunchedProgram::executable());
}

TEST(LaunchRealRun, ALaunchOpensTheMainWindowALaunchAtLoginStaysInTheTray) {
    if (!haveDesktop()) GTEST_SKIP() << "no X server from the test services, or no built program";
    test::widgetApp();
    quorilo::test::ScratchDir dir;
    {
        LaunchedProgram first(dir.path());
        ASSERT_TRUE(waitUntil([&] { return first.windowShown(); }, 60s)) << first.output().toStdString();
        EXPECT_TRUE(waitUntil([&] { return first.trayIconShown(); }, 10s));
        real::screenshot("launch-main-window");

        // Closed as the window manager closes it (Alt+F4): the program stays in the tray.
        real::xdotool("windowactivate --sync " + std::to_string(first.mainWindow()) + " key alt+F4");
        ASSERT_TRUE(waitUntil([&] { return !first.windowShown(); }, 10s));
        EXPECT_TRUE(first.running());
        EXPECT_TRUE(first.trayIconShown());
        real::screenshot("launch-window-closed-to-tray");

        // Launched again: the running one brings its window back, the launch ends.
        LaunchedProgram second(dir.path());
        EXPECT_EQ(second.waitForEnd(30000), 0) << second.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return first.windowShown(); }, 10s));
        real::screenshot("launch-again-brings-the-window-back");
        EXPECT_EQ(first.quit(), 0) << first.output().toStdString();
    }
    // Started at login (the autostart entry's argument): the tray icon alone.
    LaunchedProgram atLogin(dir.path(), {"--autostart"});
    ASSERT_TRUE(waitUntil([&] { return atLogin.trayIconShown(); }, 60s)) << atLogin.output().toStdString();
    quorilo::test::spin(2s);  // a window would have shown with the icon
    EXPECT_FALSE(atLogin.windowShown());
    real::screenshot("launch-at-login-tray-only");
    EXPECT_EQ(atLogin.quit(), 0) << atLogin.output().toStdString();
}

}  // namespace
}  // namespace quorilo::app
