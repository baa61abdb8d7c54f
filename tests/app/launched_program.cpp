/*
 * Starts the built program as a child process and observes it from outside. The environment is
 * assembled first, from the test's own plus the test display, buses and folders under the given
 * root, and the process is launched with it. Windows and the tray icon are then looked up through
 * X command-line tools run in a shell, filtered by process id or by the tray panel. The program
 * ends by itself, by SIGTERM from quit(), or by a kill in the destructor.
 */
#include "launched_program.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "real_input.h"
#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::app::testing {

namespace fs = std::filesystem;
using quorilo::test::quote;

fs::path LaunchedProgram::executable() {
    return fs::path(QUORILO_BINARY_DIR) / "app" / "quorilo";
}

QProcessEnvironment LaunchedProgram::environment(const fs::path& root) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The rest of the test's environment is inherited, so settings that would change the program's
    // look or behaviour are taken out by name.
    for (const char* unset : {"QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP", "QUORILO_TMPDIR", "QUORILO_WIDGET_MAP"})
        env.remove(unset);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromStdString(real::display()));
    env.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("QUORILO_TEST_DBUS"));
    env.insert("PULSE_SERVER", qEnvironmentVariable("QUORILO_TEST_PULSE_SERVER"));
    env.insert("LANGUAGE", "en");
    const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                           {"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_RUNTIME_DIR", "runtime"}};
    // Every folder is created before the launch and named in the environment, so the program reads
    // and writes below root and not in the home of whoever runs the tests.
    for (const auto& [name, folder] : folders) {
        fs::create_directories(root / folder);
        env.insert(name, QString::fromStdString((root / folder).string()));
    }
    // The runtime folder has to be private to its owner, and create_directories() leaves the mode
    // to the umask; replace drops the group and other bits.
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // Leaks at the end of a whole program are the desktop libraries'; the tests' own checks stay.
    env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
    return env;
}

LaunchedProgram::LaunchedProgram(const fs::path& root, const QStringList& arguments,
                                 const std::function<void(QProcessEnvironment&)>& adjust,
                                 const fs::path& workingFolder) {
    QProcessEnvironment env = environment(root);
    // Runs after all defaults are in place, so the test can override or remove any of them.
    if (adjust) adjust(env);
    process_.setProcessEnvironment(env);
    if (!workingFolder.empty()) process_.setWorkingDirectory(QString::fromStdString(workingFolder.string()));
    // One channel keeps stdout and stderr in the order they arrive, and output() has a single
    // stream to read.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QString::fromStdString(executable().string()), arguments);
    // A constructor can't use ASSERT_TRUE, which returns a value-less result, so a failed launch
    // is recorded and the object stays usable: pid_ is then 0 and the window searches find
    // nothing.
    EXPECT_TRUE(process_.waitForStarted(10000)) << "the program did not start";
    // Kept because QProcess forgets the id once the program has ended.
    pid_ = process_.processId();
}

LaunchedProgram::~LaunchedProgram() {
    // A test that leaves early must not leave the program on the shared display. Waiting after the
    // kill also reaps the process before QProcess is destroyed.
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(10000);
}

bool LaunchedProgram::running() const {
    return process_.state() != QProcess::NotRunning;
}

QString LaunchedProgram::output() {
    // readAll() hands out each byte once, so the text is gathered in output_ and every call
    // returns the whole of it.
    output_ += QString::fromLocal8Bit(process_.readAll());
    return output_;
}

// xdotool's search matches any of its criteria unless told --all: without it
// every window named "Quorilo", of any process, would pass for this one's.
unsigned long LaunchedProgram::mainWindow() const {
    if (!pid_) return 0;
    // getwindowgeometry --shell prints assignments such as WIDTH=900, which eval turns into shell
    // variables. The first window at least 760 px wide wins, which rules out the small tray icon;
    // a narrower main window would not be found.
    const auto found = quorilo::test::capture(
        "export DISPLAY=" + quote(real::display()) + "; for w in $(xdotool search --all --onlyvisible --pid " +
        std::to_string(pid_) + " --name '^Quorilo$' 2>/dev/null); do eval \"$(xdotool getwindowgeometry --shell $w)\";" +
        " [ \"$WIDTH\" -ge 760 ] && echo $w && break; done");
    return found ? std::strtoul(found->c_str(), nullptr, 10) : 0;
}

unsigned long LaunchedProgram::windowTitled(const std::string& title) const {
    if (!pid_) return 0;
    // The title is quoted for the shell but xdotool still reads it as a regular expression between
    // ^ and $, so characters such as ( or ? act as pattern signs.
    const auto found = quorilo::test::capture("DISPLAY=" + quote(real::display()) + " xdotool search --all --onlyvisible --pid " +
                                              std::to_string(pid_) + " --name " + quote("^" + title + "$") +
                                              " 2>/dev/null | head -n 1");
    // Empty output parses to 0, the same answer as a failed command.
    return found ? std::strtoul(found->c_str(), nullptr, 10) : 0;
}

bool LaunchedProgram::trayIconShown() const {
    // The program's window docked in trayer's panel.
    const auto tree = quorilo::test::capture("DISPLAY=" + quote(real::display()) + " xwininfo -root -tree");
    if (!tree) return false;
    // The tree lists a window's children after it, so the program's name is searched for only from
    // the panel's entry onwards.
    const auto panel = tree->find("(\"panel\" \"trayer\")");
    return panel != std::string::npos && tree->find("\"quorilo\"", panel) != std::string::npos;
}

int LaunchedProgram::waitForEnd(int ms) {
    // A timeout and a crash both give -1; only a normal exit gives the program's own code.
    if (!quorilo::test::waitUntil([&] { return !running(); }, std::chrono::milliseconds(ms))) return -1;
    // Collects what was written just before the end.
    output();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

int LaunchedProgram::quit() {
    // An ended program isn't signalled, since its id may belong to another process by now; its
    // exit status is returned straight away. A program that dies of the signal instead of handling
    // it gives -1.
    if (running()) ::kill(static_cast<pid_t>(pid_), SIGTERM);
    return waitForEnd(60000);
}

}  // namespace quorilo::app::testing
