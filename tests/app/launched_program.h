#pragma once
// The built program (app/quorilo) launched on the test desktop as a user
// launches it, in a session of its own under a scratch folder: its output, its
// main window and tray icon as the X server shows them, its end.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>

namespace quorilo::app::testing {

class LaunchedProgram {
public:
    // The session's folders under `root`: home, config, data, cache and the
    // runtime folder (0700). `adjust` changes the environment before the launch;
    // `workingFolder` is where it runs (the test's own when empty).
    explicit LaunchedProgram(const std::filesystem::path& root, const QStringList& arguments = {},
                             const std::function<void(QProcessEnvironment&)>& adjust = {},
                             const std::filesystem::path& workingFolder = {});
    ~LaunchedProgram();

    // The environment such a launch gets (for instances the test runs itself).
    static QProcessEnvironment environment(const std::filesystem::path& root);
    static std::filesystem::path executable();

    qint64 pid() const { return pid_; }
    bool running() const;
    // Everything the program wrote so far (stdout and stderr).
    QString output();
    // The X window of the main window while it is mapped on the screen (the
    // tray icon bears the same name), else 0.
    unsigned long mainWindow() const;
    bool windowShown() const { return mainWindow() != 0; }
    // A mapped window of the program titled `title` (a dialog), else 0.
    unsigned long windowTitled(const std::string& title) const;
    // The tray icon is docked in the test desktop's tray.
    bool trayIconShown() const;
    // Waits for the end of a program that ends by itself; its exit status (-1 when it did not end).
    int waitForEnd(int ms);
    // Quits it as the session does (SIGTERM); its exit status.
    int quit();

private:
    QProcess process_;
    qint64 pid_ = 0;
    QString output_;
};

}  // namespace quorilo::app::testing
