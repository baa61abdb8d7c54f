/*
 * Carries a signal number from the handler to Qt: onSignal() writes it as a byte and readPipe()
 * emits it, so SIGTERM, 15, arrives as quitRequested(15). The pipe and the handler belong to the
 * process, while the notifier and the arrived flag belong to the instance.
 */
#include "app/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace quorilo::app {

namespace {

int pipeFds[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// errno is put back because the handler may interrupt code that is about to read it.
void onSignal(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

}  // namespace

void QuitSignals::install() {
    // The pipe comes before the handlers, which write to it; if it can't be made, the signals keep
    // their present action. O_NONBLOCK keeps the handler from waiting on a full pipe and lets the
    // loop in readPipe() end on an empty one.
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    install();
    if (pipeFds[0] < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::readPipe);
}

QuitSignals::~QuitSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
    // The pipe stays: a signal that comes meanwhile finds a handler or the default.
}

bool QuitSignals::arrived() {
    readPipe();
    return arrived_;
}

void QuitSignals::readPipe() {
    if (pipeFds[0] < 0) return;
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1) {
        // Set before the emit, so a slot that asks arrived() gets true.
        arrived_ = true;
        emit quitRequested(byte);
    }
}

}  // namespace quorilo::app
