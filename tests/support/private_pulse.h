#pragma once
// A PulseAudio daemon of one test's own, for tests that must know every client
// of the server or stop and restart it: a null sink "speaker" (the default sink)
// and whatever sources the test asks for, on a private socket in a private
// folder, started and stopped by its pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace quorilo::test {

class PrivatePulse {
public:
    // `modules`: extra "-L" arguments, e.g. "module-pipe-source source_name=mic file=/path".
    explicit PrivatePulse(std::vector<std::string> modules = {}) : modules_(std::move(modules)) {
        char dirTemplate[] = "/tmp/quorilo-pulse.XXXXXX";
        if (!::mkdtemp(dirTemplate)) throw std::runtime_error("cannot make the daemon's folder");
        dir_ = dirTemplate;
        std::filesystem::create_directories(dir_ / "home");
        std::filesystem::create_directories(dir_ / "run");
        start();
    }
    ~PrivatePulse() {
        kill(SIGTERM);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    std::string server() const { return "unix:" + (dir_ / "run" / "native").string(); }
    const std::filesystem::path& dir() const { return dir_; }

    // Starts the daemon (again, after kill()) and waits until it answers.
    void start() {
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--disallow-exit", "--log-target=file:" + (dir_ / "pulse.log").string(),
                                         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "run" / "native").string(),
                                         "-L", "module-null-sink sink_name=speaker rate=48000 channels=2",
                                         "-L", "module-always-sink"};
        for (const auto& m : modules_) {
            args.push_back("-L");
            args.push_back(m);
        }
        pid_ = spawn(args, {"HOME=" + (dir_ / "home").string(), "PULSE_RUNTIME_PATH=" + (dir_ / "run").string(),
                            "PULSE_STATE_PATH=" + (dir_ / "run").string(),
                            // Off the session bus, whose one "org.PulseAudio1" name another daemon may hold.
                            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(), "DISPLAY="});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!run({"pactl", "-s", server(), "info"})) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::ifstream log(dir_ / "pulse.log");
                std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
                throw std::runtime_error("private PulseAudio did not start: " + text.substr(text.size() > 2000 ? text.size() - 2000 : 0));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        run({"pactl", "-s", server(), "set-default-sink", "speaker"});
    }

    // Ends the daemon with `signal` and waits for it.
    void kill(int signal = SIGKILL) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Runs a command to its end with this daemon as PULSE_SERVER; true on exit status 0.
    bool run(const std::vector<std::string>& args) const {
        pid_t pid = spawn(args, {"PULSE_SERVER=" + server()}, true);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Starts a command with this daemon as PULSE_SERVER and `env` added; the caller waits for it.
    pid_t spawn(const std::vector<std::string>& args, std::vector<std::string> env, bool quiet = true) const {
        if (std::none_of(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("PULSE_SERVER="); }))
            env.push_back("PULSE_SERVER=" + server());
        // The given variables replace inherited ones of the same name.
        auto overridden = [&](const std::string& entry) {
            const std::string name = entry.substr(0, entry.find('=') + 1);
            return entry.starts_with("PULSE_PROP=") ||
                   std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name); });
        };
        std::vector<std::string> all;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            if (!overridden(entry)) all.push_back(entry);
        }
        for (auto& e : env) all.push_back(std::move(e));
        std::vector<char*> argv, envp;
        for (auto& a : const_cast<std::vector<std::string>&>(args)) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : all) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (quiet) {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
        return pid;
    }

private:
    std::filesystem::path dir_;
    std::vector<std::string> modules_;
    pid_t pid_ = -1;
};

// A child process that the test ends (SIGTERM, then waits).
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() { stop(); }
    ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
    ChildProcess& operator=(ChildProcess&& o) noexcept {
        stop();
        pid_ = o.pid_;
        o.pid_ = -1;
        return *this;
    }
    pid_t pid() const { return pid_; }
    void stop(int signal = SIGTERM) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace quorilo::test
