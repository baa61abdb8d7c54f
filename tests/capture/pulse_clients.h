#pragma once
// Clients of the test's PulseAudio daemon that stand in for other applications:
// a `parecord` process with the identity properties a real application sends,
// and an in-process record stream whose cork state the test controls.
#include <pulse/context.h>
#include <pulse/stream.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_process_list.h"
#include "support/threaded_pulse_client.h"

extern char** environ;

namespace quorilo::capture::test {

// The daemon that scripts/test-services.sh started; none outside the test command.
inline std::optional<std::string> testPulseServer() {
    const char* server = std::getenv("QUORILO_TEST_PULSE_SERVER");
    if (!server || !*server) return std::nullopt;
    return std::string(server);
}

// PULSE_PROP text from key/value pairs (values without blanks or quotes).
inline std::string pulseProps(const std::map<std::string, std::string>& props) {
    std::string out;
    for (const auto& [k, v] : props) out += (out.empty() ? "" : " ") + k + "=" + v;
    return out;
}

class FakeApp {
public:
    // Records from `device` (e.g. "mic" or "speaker.monitor") as a client with `props`.
    FakeApp(const std::string& server, const std::string& device, const std::map<std::string, std::string>& props) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            if (entry.starts_with("PULSE_PROP=") || entry.starts_with("PULSE_SERVER=")) continue;
            env.push_back(entry);
        }
        env.push_back("PULSE_PROP=" + pulseProps(props));
        env.push_back("PULSE_SERVER=" + server);
        std::vector<std::string> args = {"parecord", "--device=" + device, "--raw", "/dev/null"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, "parecord", nullptr, nullptr, argv.data(), envp.data()) != 0)
            throw std::runtime_error("cannot start parecord");
    }
    ~FakeApp() { quit(); }
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    pid_t pid() const { return pid_; }
    void quit() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A record stream of this process, started corked, with its own client identity.
class InProcessStream {
public:
    InProcessStream(const std::string& server, const std::string& source, const std::map<std::string, std::string>& props)
        : client_(server, "test-stream", props) {
        quorilo::test::ThreadedPulseClient::Lock lock(client_);
        pa_sample_spec spec{PA_SAMPLE_S16LE, 16000, 1};
        stream_ = client_.newStream("test record", spec);
        pa_stream_set_read_callback(stream_, [](pa_stream* s, size_t, void*) {
            const void* data;
            size_t n;
            while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &n) == 0) pa_stream_drop(s);
        }, nullptr);
        pa_stream_connect_record(stream_, source.c_str(), nullptr, PA_STREAM_START_CORKED);
        client_.waitUntilReady();
    }

    uint32_t clientIndex() {
        quorilo::test::ThreadedPulseClient::Lock lock(client_);
        return pa_context_get_index(client_.context());
    }

    void setCorked(bool corked) {
        quorilo::test::ThreadedPulseClient::Lock lock(client_);
        client_.complete(pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr));
    }

private:
    quorilo::test::ThreadedPulseClient client_;
    pa_stream* stream_ = nullptr;  // the client's
};

// Reads the list until `pred` holds for it (the server needs a moment to see a new client).
inline std::vector<AudioProcess> waitForList(AudioProcessList& list,
                                             const std::function<bool(const std::vector<AudioProcess>&)>& pred,
                                             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto current = list.processes();
    while (!pred(current) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        current = list.processes();
    }
    return current;
}

inline const AudioProcess* findPid(const std::vector<AudioProcess>& list, int32_t pid) {
    for (const auto& p : list)
        if (p.pid == pid) return &p;
    return nullptr;
}

}  // namespace quorilo::capture::test
