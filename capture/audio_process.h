#pragma once
// One audio-using application as the sound server sees it, and the seam through
// which the meeting detector reads the list (a fake in tests, libpulse for real).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quorilo::capture {

struct AudioProcess {
    // The sound server's client index: what per-application capture is keyed on.
    uint32_t objectID = 0;
    // Operating-system process id; -1 when the server does not know it.
    int32_t pid = -1;
    // The application's identity mapped onto the meeting table's prefixes
    // (see meeting_apps.h); empty when the client tells nothing about itself.
    std::string bundleID;
    bool isRunningInput = false;
    bool isRunningOutput = false;

    friend bool operator==(const AudioProcess&, const AudioProcess&) = default;
};

class AudioProcessSource {
public:
    virtual ~AudioProcessSource() = default;
    // A fresh snapshot in the server's order; empty when the server cannot be read.
    virtual std::vector<AudioProcess> processes() = 0;
    // The same snapshot handed to `done` on the caller's thread, possibly later
    // (through its event loop), so that the caller never waits on the server.
    virtual void processesAsync(std::function<void(std::vector<AudioProcess>)> done) { done(processes()); }
};

}  // namespace quorilo::capture

template <>
struct std::hash<quorilo::capture::AudioProcess> {
    size_t operator()(const quorilo::capture::AudioProcess& p) const noexcept {
        size_t h = std::hash<std::string>{}(p.bundleID);
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(p.objectID);
        mix(static_cast<size_t>(static_cast<uint32_t>(p.pid)));
        mix((p.isRunningInput ? 1u : 0u) | (p.isRunningOutput ? 2u : 0u));
        return h;
    }
};
