#pragma once
// The list of audio-using applications, read from the sound server over libpulse
// (PulseAudio itself or PipeWire's pulse server) on the program's shared
// connection; every failure gives an empty list, never an error.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "audio/pulse_context.h"
#include "capture/audio_process.h"
#include "capture/main_thread_mailbox.h"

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

// The client properties that tell who a client is, as read into a snapshot.
const std::vector<const char*>& identityKeys();
// A client's identity on the meeting table's terms (sandbox app id, else the
// application id, else the binary name); empty when it tells nothing.
std::string identityOf(const std::map<std::string, std::string>& properties);

class AudioProcessList final : public AudioProcessSource {
public:
    using SnapshotHandler = std::function<void(std::optional<PulseSnapshot>)>;

    // Over the program's shared sound-server connection.
    explicit AudioProcessList(audio::PulseContext& context,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
    // Over a connection of its own to `server` ("unix:/path"; none: libpulse's default).
    explicit AudioProcessList(std::optional<std::string> server,
                              std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
    ~AudioProcessList() override;
    AudioProcessList(const AudioProcessList&) = delete;
    AudioProcessList& operator=(const AudioProcessList&) = delete;

    static AudioProcessList& shared();

    // Blocking reads, for worker threads and tests (never the main thread).
    std::vector<AudioProcess> processes() override;
    // The raw snapshot; none when the server cannot be reached or read in time.
    std::optional<PulseSnapshot> snapshot();

    // Delivered on the thread that made this list, through its event loop; a
    // list destroyed first drops the answer.
    void processesAsync(std::function<void(std::vector<AudioProcess>)> done) override;
    // Runs `done` on the sound-server thread with the snapshot (none when the
    // server is not connected or the connection broke mid-read).
    void snapshotAsync(SnapshotHandler done);

private:
    std::unique_ptr<audio::PulseContext> owned_;
    audio::PulseContext& context_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<MainThreadMailbox> receiver_;
};

}  // namespace quorilo::capture
