#pragma once
// What a listener hears: a private null sink on the test's PulseAudio daemon that
// this process plays into (PULSE_SINK), and recordings of its monitor made by
// parecord, an independent client.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

extern char** environ;

namespace quorilo::test {

inline std::optional<std::string> playbackTestServer() {
    const char* server = std::getenv("QUORILO_TEST_PULSE_SERVER");
    if (!server || !*server) return std::nullopt;
    return std::string(server);
}

// A null sink of this process's own, made the default for streams it opens from now on.
class PrivateSink {
public:
    static constexpr int kRate = 44100;

    // A tagged sink is one more beside the test's own; only the untagged one
    // becomes where new streams play.
    explicit PrivateSink(const std::string& tag = {})
        : name_("playback_" + std::to_string(::getpid()) + (tag.empty() ? "" : "_" + tag)), routes_(tag.empty()) {
        auto index = capture("pactl load-module module-null-sink sink_name=" + name_ + " rate=" +
                             std::to_string(kRate) + " channels=1 sink_properties=device.description=" + name_);
        if (!index) throw std::runtime_error("cannot make the null sink " + name_);
        module_ = std::stoi(*index);
        if (routes_) ::setenv("PULSE_SINK", name_.c_str(), 1);
    }
    ~PrivateSink() {
        if (routes_) ::unsetenv("PULSE_SINK");
        run("pactl unload-module " + std::to_string(module_));
    }
    PrivateSink(const PrivateSink&) = delete;
    PrivateSink& operator=(const PrivateSink&) = delete;

    const std::string& name() const { return name_; }
    // How many streams play into it now.
    int streams() const {
        auto out = capture("pactl list short sink-inputs | awk -v s=\"$(pactl list short sinks | awk -v n=" + name_ +
                           " '$2 == n {print $1}')\" '$2 == s' | wc -l");
        return out ? std::stoi(*out) : -1;
    }

private:
    std::string name_;
    bool routes_ = true;
    int module_ = -1;
};

// parecord on the sink's monitor: mono float at the sink's rate, started before
// it returns (the file has begun to fill).
class MonitorRecording {
public:
    MonitorRecording(const PrivateSink& sink, std::filesystem::path file) : file_(std::move(file)) {
        // An earlier recording's file would pass for this one before parecord has begun.
        std::error_code gone;
        std::filesystem::remove(file_, gone);
        std::vector<std::string> args = {"parecord", "--device=" + sink.name() + ".monitor", "--raw",
                                         "--format=float32le", "--rate=" + std::to_string(PrivateSink::kRate),
                                         "--channels=1", "--latency-msec=20", file_.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "parecord", nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start parecord");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::error_code ec;
        while (std::filesystem::file_size(file_, ec) == 0 || ec) {
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("parecord records nothing");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~MonitorRecording() { finish(); }
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // Waits until `seconds` more have been recorded: what was played before the
    // call has then reached the file, however far the recorder lags behind.
    bool catchUp(double seconds = 0.5) {
        std::error_code ec;
        const uintmax_t target =
            std::filesystem::file_size(file_, ec) + uintmax_t(seconds * PrivateSink::kRate) * sizeof(float);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::filesystem::file_size(file_, ec) < target || ec) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Ends the recording and returns it.
    std::vector<float> stop() {
        finish();
        std::ifstream in(file_, std::ios::binary);
        std::vector<float> samples;
        float v;
        while (in.read(reinterpret_cast<char*>(&v), sizeof v)) samples.push_back(v);
        return samples;
    }

private:
    void finish() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::filesystem::path file_;
    pid_t pid_ = -1;
};

}  // namespace quorilo::test
