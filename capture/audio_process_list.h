#pragma once
// The list of audio-using applications, read from the sound server over libpulse
// (PulseAudio itself or PipeWire's pulse server). One connected context is kept
// and reused across snapshots; every failure gives an empty list, never an error.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_process.h"

namespace quorilo::capture {

// What one snapshot reads from the server, before it becomes AudioProcess values.
struct PulseSnapshot {
    struct Client {
        uint32_t index = 0;
        // The client properties this list looks at (see audio_process_list.cpp).
        std::map<std::string, std::string> properties;
    };
    struct Stream {
        uint32_t client = 0;  // owning client; PA_INVALID_INDEX for module streams
        uint32_t device = 0;  // source (record) or sink (playback) index
        bool corked = false;
    };
    std::vector<Client> clients;
    std::vector<uint32_t> monitorSources;  // sources that monitor a sink
    std::vector<Stream> recordStreams;     // source outputs
    std::vector<Stream> playbackStreams;   // sink inputs
};

// One AudioProcess per client in index order: pid from the server-set pid when
// there is one, else the client's own claim; identity from the sandbox app id,
// else the application id, else the binary name; input = an uncorked record
// stream on a source that is not a monitor; output = an uncorked playback stream.
std::vector<AudioProcess> processesFrom(const PulseSnapshot& snapshot);

class AudioProcessList final : public AudioProcessSource {
public:
    // `server` as libpulse takes it ("unix:/path"); none = libpulse's default
    // (PULSE_SERVER, then the user's runtime socket). Never autospawns.
    explicit AudioProcessList(std::optional<std::string> server = std::nullopt,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
    ~AudioProcessList() override;
    AudioProcessList(const AudioProcessList&) = delete;
    AudioProcessList& operator=(const AudioProcessList&) = delete;

    static AudioProcessList& shared();

    std::vector<AudioProcess> processes() override;
    // The raw snapshot; none when the server cannot be reached or read in time.
    std::optional<PulseSnapshot> snapshot();

private:
    struct Connection;
    std::optional<std::string> server_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace quorilo::capture
