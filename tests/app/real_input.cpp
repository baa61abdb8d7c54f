/*
 * Drives the program's windows with real X events by running shell tools against a display,
 * turning Qt's event loop in between so that the events are taken in. onX() splits a test over two
 * processes: the outer one starts this program again on xcb, and the inner one runs the body. A
 * modal dialog blocks the code that opens it, so answerFileDialog() must be called before the
 * dialog opens; whenShown() then acts from a timer inside the dialog's own loop.
 */
#include "real_input.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <iostream>

#include "support/qt_event_loop.h"
#include "support/test_env.h"

namespace quorilo::app::testing::real {

using namespace std::chrono_literals;
using quorilo::test::quote;
using quorilo::test::run;
using quorilo::test::spin;

std::string display() {
    const char* d = std::getenv("QUORILO_TEST_DISPLAY");
    return d ? d : "";
}

void xdotool(const std::string& args) {
    QApplication::processEvents();
    // Bounded: a window that never comes (a --sync wait) fails the step, never hangs the run.
    std::string command = "DISPLAY=" + quote(display()) + " timeout 120 xdotool " + args;
    // A failed assertion leaves only this function, so a caller that must stop has to look at
    // HasFailure() itself, as answerFileDialog() does.
    ASSERT_EQ(run(command), 0) << command;
    spin(200ms);
}

void clickAt(QPoint global) {
    // Through a corner first: a synchronous move to where the pointer already is never ends.
    xdotool("mousemove --sync 1 1 mousemove --sync " + std::to_string(global.x()) + " " + std::to_string(global.y()) +
            " click 1");
}

QPoint centreOf(const QWidget* widget) { return widget->mapToGlobal(widget->rect().center()); }

void screenshot(const std::string& name) {
    const char* dir = std::getenv("QUORILO_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    spin(400ms);  // the last paint reaches the server
    auto file = std::filesystem::path(dir) / (name + ".png");
    run("DISPLAY=" + quote(display()) + " import -window root " + quote(file.string()));
    std::cout << "screenshot " << file.string() << "\n";
}

bool onX(const std::string& testName) {
    // The command below sets this variable, so the child stops here instead of starting yet
    // another process.
    if (qgetenv("QUORILO_TEST_QPA") == "xcb") {
        EXPECT_EQ(QGuiApplication::platformName(), "xcb");
        return true;
    }
    // Qt's own dialogs, which input events can drive, whatever desktop the caller runs.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The filter matches full names, so testName has the form Suite.Name.
    const std::string command = "env -u QT_QPA_PLATFORMTHEME -u XDG_CURRENT_DESKTOP QUORILO_TEST_QPA=xcb DISPLAY=" +
                                quote(display()) + " " + quote(self) +
                                " --gtest_filter=" + quote(testName);
    EXPECT_EQ(run(command), 0) << "the real run failed; its output is above";
    // The body has already run in the child, so the caller returns at once on false.
    return false;
}

void whenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> act, std::chrono::milliseconds timeout) {
    auto* timer = new QTimer(QCoreApplication::instance());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, deadline, find = std::move(find), act = std::move(act)] {
        QWidget* w = find();
        if (w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed()) {
            // Stopped before act runs: act may turn the event loop, and another tick would then
            // call it a second time.
            timer->stop();
            // Deleted later because this lambda belongs to the timer's connection and is still
            // running.
            timer->deleteLater();
            act(w);
        } else if (std::chrono::steady_clock::now() > deadline) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "the awaited window never showed";
        }
    });
    timer->start();
}

namespace {
// tries counts the presses already made. Starting from 1, the checks after about 4 and 8 seconds
// press Return again, and the one after about 12 finds tries at 3 and gives up.
void pressReturnWhileOpen(QPointer<QWidget> dialog, int tries) {
    // The dialog is the timer's context object, so the call is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(4000, dialog, [dialog, tries] {
        if (!dialog || !dialog->isVisible()) return;
        if (tries >= 3) {
            ADD_FAILURE() << "the file dialog stayed open after three presses of Return";
            if (auto* d = qobject_cast<QDialog*>(dialog.data())) d->reject();
            return;
        }
        xdotool("key Return");
        pressReturnWhileOpen(dialog, tries + 1);
    });
}
}  // namespace

void answerFileDialog(const std::filesystem::path& path, const std::string& shot) {
    whenShown([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
              [path, shot](QWidget* dialog) {
                  QPointer<QWidget> guard(dialog);
                  // Remembered so that a failure from earlier in the test is not taken for a
                  // failed step of the typing below.
                  const bool failedBefore = ::testing::Test::HasFailure();
                  if (!shot.empty()) screenshot(shot);
                  // The name field has the focus; what it holds (a proposed name) is replaced.
                  xdotool("windowactivate --sync " + std::to_string(dialog->winId()) + " key ctrl+a");
                  xdotool("type --delay 10 " + quote(path.string()));
                  xdotool("key Return");
                  // Return normally closes the dialog, and its owner may have deleted it while
                  // xdotool() turned the event loop.
                  if (!guard) return;
                  if (!failedBefore && ::testing::Test::HasFailure()) {
                      static_cast<QDialog*>(guard.data())->reject();  // the run goes on to report it
                      return;
                  }
                  pressReturnWhileOpen(guard, 1);
              });
}

}  // namespace quorilo::app::testing::real
