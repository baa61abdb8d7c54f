// The built program launched on the test desktop as a user launches it: its
// main window opens at once, closing it leaves the tray icon, a second launch
// brings the window back, a start at login stays in the tray; a launch during
// a quit that saves a recording for over a minute says so and then opens;
// another user's socket and lock in the shared temporary folder keep nothing
// from starting; whatever the environment, a second launch on one library
// never runs beside the first, while one on another library does; a launch
// that cannot have the library's lock, or whose wait cannot end, says so and
// ends with status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QSystemTrayIcon>

#include <chrono>
#include <iostream>

#include "app/app_delegate.h"
#include "app/menu_bar_label.h"
#include "app/menu_bar_panel.h"
#include "app/quorilo_mac_app.h"
#include "app/single_instance.h"
#include "app_fixture.h"
#include "launched_program.h"
#include "other_user.h"
#include "real_input.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::app {
namespace {

namespace fs = std::filesystem;
namespace real = testing::real;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorilo::test::waitUntil;
using testing::LaunchedProgram;

long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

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
        ASSERT_TRUE(waitUntil([&] { return first.windowShown(); })) << first.output().toStdString();
        EXPECT_TRUE(waitUntil([&] { return first.trayIconShown(); }));
        real::screenshot("launch-main-window");

        // Closed as the window manager closes it (Alt+F4): the program stays in the tray.
        real::xdotool("windowactivate --sync " + std::to_string(first.mainWindow()) + " key alt+F4");
        ASSERT_TRUE(waitUntil([&] { return !first.windowShown(); }));
        EXPECT_TRUE(first.running());
        EXPECT_TRUE(first.trayIconShown());
        real::screenshot("launch-window-closed-to-tray");

        // Launched again: the running one brings its window back, the launch ends.
        LaunchedProgram second(dir.path());
        EXPECT_EQ(second.waitForEnd(30000), 0) << second.output().toStdString();
        EXPECT_TRUE(second.output().contains("was asked to show its window")) << second.output().toStdString();
        ASSERT_TRUE(waitUntil([&] { return first.windowShown(); }));
        real::screenshot("launch-again-brings-the-window-back");
        EXPECT_EQ(first.quit(), 0) << first.output().toStdString();
    }
    // Started at login (the autostart entry's argument): the tray icon alone.
    LaunchedProgram atLogin(dir.path(), {"--autostart"});
    ASSERT_TRUE(waitUntil([&] { return atLogin.trayIconShown(); })) << atLogin.output().toStdString();
    quorilo::test::spin(2s);  // a window would have shown with the icon
    EXPECT_FALSE(atLogin.windowShown());
    real::screenshot("launch-at-login-tray-only");
    EXPECT_EQ(atLogin.quit(), 0) << atLogin.output().toStdString();
}

// The notices the test desktop's notification daemon shows now, and its history.
int noticesShown() {
    const auto out = quorilo::test::capture("dunstctl count displayed 2>/dev/null");
    return out ? std::atoi(out->c_str()) : 0;
}
std::string noticeHistory() {
    return quorilo::test::capture("dunstctl history 2>/dev/null").value_or("");
}

TEST(LaunchRealRun, ALaunchDuringAQuitThatSavesARecordingForOverAMinuteSaysSoThenOpens) {
    if (!haveDesktop() || !quorilo::test::haveTool("dunstctl")) GTEST_SKIP() << "no test desktop or no built program";
    if (!real::onX("LaunchRealRun.ALaunchDuringAQuitThatSavesARecordingForOverAMinuteSaysSoThenOpens")) return;
    quorilo::test::ScratchDir dir;
    // The quitting instance: this process, with the program's shell over a
    // recording whose save ends when the test says, holding the lock of the
    // session the launch runs in.
    const QProcessEnvironment session = LaunchedProgram::environment(dir.path());
    auto instance = std::make_unique<SingleInstance>(
        fs::path(session.value("XDG_DATA_HOME").toStdString()) / "Quorilo",
        std::vector<fs::path>{fs::path(session.value("XDG_RUNTIME_DIR").toStdString()) / "quorilo"});
    ASSERT_EQ(instance->claim(), SingleInstance::Claim::first);
    auto app = std::make_unique<test::AppFixture>();
    bool quit = false;
    auto delegate = std::make_unique<AppDelegate>(app->services(), [&] { quit = true; });
    QObject::connect(delegate.get(), &AppDelegate::quitBegun, instance.get(), &SingleInstance::release);
    auto entry = std::make_unique<QuoriloMacApp>(app->services(), *delegate, &QSystemTrayIcon::isSystemTrayAvailable);
    entry->start(QuoriloMacApp::Launch::trayOnly);
    ASSERT_TRUE(entry->inTray()) << "the test desktop has a tray host";
    app->recording().setRecording(capture::CaptureSource::mic(), capture::Date{});

    // Quit from the panel while the recording runs.
    ASSERT_TRUE(waitUntil([&] { return entry->label().tray().geometry().isValid(); }));
    for (int attempt = 0; attempt < 3 && !entry->panel().isVisible(); ++attempt) {
        real::clickAt(entry->label().tray().geometry().center());
        waitUntil([&] { return entry->panel().isVisible(); }, 4s);
    }
    ASSERT_TRUE(entry->panel().isVisible());
    auto* quitButton = entry->panel().findChild<QAbstractButton*>("quit");
    ASSERT_TRUE(quitButton);
    real::clickAt(real::centreOf(quitButton));
    ASSERT_TRUE(waitUntil([&] { return delegate->quitPending(); }));
    ASSERT_TRUE(app->recording().isSaving());
    const auto quitAt = Clock::now();

    // A launch a second later says at once that it waits, with a notice.
    quorilo::test::spin(1s);
    const int shownBefore = noticesShown();
    const auto launchedAt = Clock::now();
    LaunchedProgram launch(dir.path());
    ASSERT_TRUE(waitUntil([&] { return launch.output().contains("is quitting and saving a recording"); }))
        << launch.output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return noticesShown() > shownBefore; }))
        << "no notice shown; the daemon: "
        << quorilo::test::capture("dunstctl count 2>&1; dunstctl is-paused 2>&1").value_or("no answer")
        << "\nthe launch: " << launch.output().toStdString();
    std::cout << "[real run] the launch's notice showed " << msSince(launchedAt) << " ms after it began\n";
    real::screenshot("launch-during-save-notice");

    // The save takes over a minute: the launch waits all along, without a window.
    while (Clock::now() - quitAt < 65s) {
        quorilo::test::spin(1s);
        ASSERT_TRUE(launch.running()) << "the launch gave up: " << launch.output().toStdString();
    }
    EXPECT_FALSE(launch.windowShown());
    app->recording().finishSave(7);
    ASSERT_TRUE(quit) << "the quit did not go on after the save";
    // The quitting process ends: its lock goes with it.
    entry.reset();
    delegate.reset();
    app.reset();
    instance.reset();
    const auto endedAt = Clock::now();
    ASSERT_TRUE(waitUntil([&] { return launch.windowShown(); })) << launch.output().toStdString();
    std::cout << "[real run] the window showed " << msSince(endedAt) << " ms after the quitting instance ended\n";
    real::screenshot("launch-after-save-window");
    EXPECT_NE(noticeHistory().find("Quorilo is saving a recording"), std::string::npos) << noticeHistory();
    EXPECT_EQ(launch.quit(), 0) << launch.output().toStdString();
}

// How long `launch` takes to show its main window (it must, within `limit`), in ms; -1 when it did not.
long long msToWindow(LaunchedProgram& launch, Clock::time_point launchedAt, std::chrono::milliseconds limit) {
    const bool shown =
        waitUntil([&] { return launch.windowShown() || !launch.running(); }, limit) && launch.windowShown();
    return shown ? msSince(launchedAt) : -1;
}

TEST(LaunchRealRun, AnotherUsersSocketAndLockInTheSharedFolderKeepNothingFromStarting) {
    if (!haveDesktop()) GTEST_SKIP() << "no X server from the test services, or no built program";
    if (!testing::OtherUser::possible()) GTEST_SKIP() << "needs root (to run processes as another user)";
    test::widgetApp();
    // The same launch in a session of nobody else's, on this machine now: what
    // the launches below take beyond it is what the other user cost them.
    long long reference = 0;
    {
        quorilo::test::ScratchDir dir;
        const auto launchedAt = Clock::now();
        LaunchedProgram launch(dir.path());
        reference = msToWindow(launch, launchedAt, 60s);
        ASSERT_GE(reference, 0) << launch.output().toStdString();
        EXPECT_EQ(launch.quit(), 0) << launch.output().toStdString();
    }
    for (const bool home : {true, false}) {
        SCOPED_TRACE(home ? "with a home folder" : "without a home folder");
        quorilo::test::ScratchDir dir;
        testing::OtherUser other(dir.path());
        // No runtime folder: the program used to fall back to predictable names
        // in the shared temporary folder, where the other user now listens and
        // holds the lock; and it made the private folder's fallback there too.
        const fs::path shared = dir.path() / "tmp";
        fs::create_directories(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        const std::string uid = std::to_string(::getuid());
        other.listenAt(shared / ("quorilo-" + uid + ".socket"));
        other.lockAt(shared / ("quorilo-" + uid + ".socket.lock"));
        other.makeFolder(shared / ("quorilo-" + uid));
        const std::string socket = SingleInstance::socketName(dir.path() / "data" / "Quorilo");
        other.listenAt(shared / ("quorilo-" + uid) / socket);
        other.lockAt(shared / ("quorilo-" + uid) / SingleInstance::kLockName);
        // Root put the other user's listener in the user's own folder as well.
        const fs::path own = dir.path() / "home" / ".cache" / "quorilo" / "tmp";
        if (home) {
            fs::create_directories(own);
            fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
            other.listenAt(own / socket);
        }
        const auto launchedAt = Clock::now();
        LaunchedProgram launch(dir.path(), {}, [&](QProcessEnvironment& env) {
            for (const char* unset : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) env.remove(unset);
            if (!home) env.remove("HOME");
            env.insert("TMPDIR", QString::fromStdString(shared.string()));
        });
        const auto limit = std::chrono::milliseconds(reference) + 2s;
        const long long took = msToWindow(launch, launchedAt, limit);
        std::cout << "[real run] " << (home ? "with" : "without") << " a home folder: window shown after " << took
                  << " ms (a launch of nobody else's: " << reference << " ms)\n";
        EXPECT_GE(took, 0) << "the launch did not show its window within 2 s of a plain launch's "
                           << reference << " ms: " << launch.output().toStdString();
        real::screenshot(std::string("launch-beside-another-users-socket-") + (home ? "home" : "no-home"));
        EXPECT_EQ(launch.quit(), 0) << launch.output().toStdString();
    }
}

// The refusal: its dialog shows (the main window never does) and closing it ends the launch with status 1.
void expectRefusal(LaunchedProgram& launch, const char* shot) {
    ASSERT_TRUE(waitUntil([&] { return launch.windowTitled("Quorilo cannot start") != 0 || !launch.running(); }))
        << launch.output().toStdString();
    const unsigned long dialog = launch.windowTitled("Quorilo cannot start");
    ASSERT_NE(dialog, 0u) << "no dialog; the launch: " << launch.output().toStdString();
    EXPECT_FALSE(launch.windowShown()) << "the program started all the same: " << launch.output().toStdString();
    real::screenshot(shot);
    real::xdotool("windowactivate --sync " + std::to_string(dialog) + " key Return");
    EXPECT_EQ(launch.waitForEnd(30000), 1) << launch.output().toStdString();
}

TEST(LaunchRealRun, EveryLaunchOnOneLibraryMeetsTheFirstWhateverItsEnvironmentALaunchOnAnotherRuns) {
    if (!haveDesktop()) GTEST_SKIP() << "no X server from the test services, or no built program";
    test::widgetApp();
    quorilo::test::ScratchDir dir;
    const fs::path root = dir.path();
    // The library of HOME's default place, which XDG_DATA_HOME names as well.
    const QString data = QString::fromStdString((root / "home" / ".local" / "share").string());
    for (const char* folder : {"wd0", "wd1"}) fs::create_directories(root / folder);
    quorilo::test::writeFile(root / "a-file", "");
    auto session = [&](std::function<void(QProcessEnvironment&)> more) {
        return [data, more](QProcessEnvironment& env) {
            env.insert("XDG_DATA_HOME", data);
            if (more) more(env);
        };
    };
    auto runtime = [](const QString& value) { return [value](QProcessEnvironment& env) { env.insert("XDG_RUNTIME_DIR", value); }; };
    // The first one runs with a runtime folder named relatively, which counts as none.
    LaunchedProgram first(root, {}, session(runtime("rt")), root / "wd0");
    ASSERT_TRUE(waitUntil([&] { return first.windowShown(); })) << first.output().toStdString();

    struct Case {
        const char* what;
        std::function<void(QProcessEnvironment&)> env;
        const char* workingFolder;
    };
    const Case cases[] = {
        {"XDG_RUNTIME_DIR unset", [](QProcessEnvironment& env) { env.remove("XDG_RUNTIME_DIR"); }, "wd0"},
        {"XDG_RUNTIME_DIR empty", runtime(""), "wd0"},
        {"XDG_RUNTIME_DIR relative, in the same working folder", runtime("rt"), "wd0"},
        {"XDG_RUNTIME_DIR relative, in another working folder", runtime("rt"), "wd1"},
        {"XDG_RUNTIME_DIR absolute", runtime(QString::fromStdString((root / "runtime").string())), "wd1"},
        {"XDG_RUNTIME_DIR a file", runtime(QString::fromStdString((root / "a-file").string())), "wd1"},
        {"XDG_RUNTIME_DIR too long for a socket's name",
         runtime(QString::fromStdString((root / std::string(110, 'r')).string())), "wd1"},
        {"XDG_DATA_HOME unset: HOME's default names the same library",
         [](QProcessEnvironment& env) { env.remove("XDG_DATA_HOME"); }, "wd1"},
        {"XDG_DATA_HOME relative, which counts as unset",
         [](QProcessEnvironment& env) { env.insert("XDG_DATA_HOME", ".local/share"); }, "wd1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchedProgram second(root, {}, session(c.env), root / c.workingFolder);
        EXPECT_EQ(second.waitForEnd(60000), 0) << second.output().toStdString();
        EXPECT_TRUE(second.output().contains("was asked to show its window")) << second.output().toStdString();
        ASSERT_TRUE(first.running()) << first.output().toStdString();
    }
    EXPECT_FALSE(fs::exists(root / "wd0" / "rt")) << "a relative runtime folder was used";
    EXPECT_FALSE(fs::exists(root / "wd1" / "rt")) << "a relative runtime folder was used";
    EXPECT_FALSE(first.output().contains("cannot listen")) << first.output().toStdString();

    // Another library, in the same runtime folder: it runs beside the first.
    LaunchedProgram other(root, {}, [&](QProcessEnvironment& env) {
        env.insert("XDG_DATA_HOME", QString::fromStdString((root / "other").string()));
    });
    ASSERT_TRUE(waitUntil([&] { return other.windowShown(); })) << other.output().toStdString();
    EXPECT_TRUE(first.running());
    EXPECT_EQ(other.quit(), 0) << other.output().toStdString();
    EXPECT_EQ(first.quit(), 0) << first.output().toStdString();
}

TEST(LaunchRealRun, ALaunchThatCannotHaveItsLibrarysLockSaysSoAndEndsWithStatusOne) {
    if (!haveDesktop()) GTEST_SKIP() << "no X server from the test services, or no built program";
    test::widgetApp();
    quorilo::test::ScratchDir dir;
    fs::create_directories(dir.path() / "data" / "Quorilo" / SingleInstance::kLockName);  // a folder at its name
    LaunchedProgram launch(dir.path());
    expectRefusal(launch, "launch-cannot-start-no-lock");
    EXPECT_TRUE(launch.output().contains("cannot keep its lock")) << launch.output().toStdString();
}

TEST(LaunchRealRun, ALaunchBesideAStoppedInstanceSaysAtOnceThatItWaitsThenGivesUpWithStatusOne) {
    if (!haveDesktop() || !quorilo::test::haveTool("dunstctl")) GTEST_SKIP() << "no test desktop or no built program";
    test::widgetApp();
    quorilo::test::ScratchDir dir;
    LaunchedProgram first(dir.path());
    ASSERT_TRUE(waitUntil([&] { return first.windowShown(); })) << first.output().toStdString();
    ::kill(static_cast<pid_t>(first.pid()), SIGSTOP);
    const int shownBefore = noticesShown();
    const auto launchedAt = Clock::now();
    LaunchedProgram second(dir.path());
    ASSERT_TRUE(waitUntil([&] { return noticesShown() > shownBefore; }))
        << "no notice that the launch waits: " << second.output().toStdString();
    const long long toldAfter = msSince(launchedAt);
    std::cout << "[real run] the waiting launch's notice showed " << toldAfter << " ms after it began\n";
    EXPECT_TRUE(waitUntil([&] { return second.output().contains("neither answers nor quits"); }))
        << second.output().toStdString();
    real::screenshot("launch-beside-stopped-notice");
    expectRefusal(second, "launch-beside-stopped-gives-up");
    std::cout << "[real run] the launch gave up " << msSince(launchedAt) << " ms after it began\n";
    EXPECT_GE(msSince(launchedAt), SingleInstance::kGiveUp.count());
    EXPECT_TRUE(second.output().contains("neither answers nor quits (")) << second.output().toStdString();
    ::kill(static_cast<pid_t>(first.pid()), SIGCONT);
    EXPECT_EQ(first.quit(), 0) << first.output().toStdString();
}

}  // namespace
}  // namespace quorilo::app
