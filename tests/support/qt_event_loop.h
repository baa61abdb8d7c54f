#pragma once
// Qt event loop for tests of main-thread services (timers, D-Bus replies):
// one QCoreApplication per test process, and a wait that keeps it turning.
#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <functional>

namespace quorilo::test {

inline QCoreApplication& coreApp() {
    if (auto* existing = QCoreApplication::instance()) return *existing;
    static int argc = 1;
    static char name[] = "quorilo-tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: tearing it down after main() races the D-Bus thread.
    static auto* app = new QCoreApplication(argc, argv);
    return *app;
}

// How long a wait for something that comes may last: long enough for any
// machine, however busy (a build, a video call, two cores). A wait ends as soon
// as its condition holds, so it costs nothing where that comes quickly; a check
// of how long something took measures it against a reference instead.
inline constexpr std::chrono::seconds kAnyMachine{120};
inline constexpr int kAnyMachineMs = 120'000;  // for Qt's own waits, which take milliseconds

// Processes events until `done` holds or `timeout` passes; returns `done()`.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kAnyMachine) {
    coreApp();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Keeps the loop turning for a while (to show that nothing more arrives).
inline void spin(std::chrono::milliseconds duration) {
    waitUntil([] { return false; }, duration);
}

}  // namespace quorilo::test
