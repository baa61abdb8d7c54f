#pragma once
// Real input on the real X server of the test services (QUORILO_TEST_DISPLAY),
// for the windows' real runs: xdotool for the events, imagemagick for the
// screenshots.
#include <QPoint>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

class QWidget;

namespace quorilo::app::testing::real {

std::string display();
// Runs `xdotool ARGS` on the display, then lets the window take the events in.
void xdotool(const std::string& args);
void clickAt(QPoint global);
// The visible middle of a widget, on the screen.
QPoint centreOf(const QWidget* widget);
// The whole screen as NAME.png in $QUORILO_SCREENSHOT_DIR (nothing when unset).
void screenshot(const std::string& name);
// Runs one test of this program again in a process of its own on the X server
// (the process's QApplication is made before any test, on one platform);
// true when the run happens here, in that process.
bool onX(const std::string& testName);
// Calls `act` once, from whatever event loop turns at that moment (a modal
// dialog's or a menu's own), as soon as `find` gives a widget that is shown;
// gives up with a test failure after `timeout`.
void whenShown(std::function<QWidget*()> find, std::function<void(QWidget*)> act,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Answers the next file dialog by typing `path` into its name field and
// pressing Return, as a user does, after a screenshot (`shot`, unless empty).
// Return is pressed again while the dialog stays open (the name field's
// completion list can take a Return); after three tries the dialog is
// cancelled and the test fails, so that a lost dialog never hangs the run.
void answerFileDialog(const std::filesystem::path& path, const std::string& shot);

}  // namespace quorilo::app::testing::real
