#pragma once
// A D-Bus session bus of one test's own, so tests that own a well-known name
// (a fake notification server) can run side by side under `ctest -j`.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/test_env.h"

namespace quorilo::test {

class PrivateBus {
public:
    PrivateBus() {
        if (!haveTool("dbus-daemon")) return;
        // The test configuration starts nothing by activation: a test that wants
        // no notification server must not get the desktop's installed one.
        auto out = capture("dbus-daemon --config-file=" QUORILO_SOURCE_DIR "/scripts/test-bus.conf"
                           " --fork --nopidfile --print-address=1 --print-pid=1");
        if (!out) return;
        std::istringstream lines(*out);
        std::string address, pid;
        std::getline(lines, address);
        std::getline(lines, pid);
        if (address.empty() || pid.empty()) return;
        address_ = address;
        pid_ = static_cast<pid_t>(std::stol(pid));
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The bus address; none when no bus could be started.
    const std::optional<std::string>& address() const { return address_; }

private:
    std::optional<std::string> address_;
    pid_t pid_ = -1;
};

}  // namespace quorilo::test
