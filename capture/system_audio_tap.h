#pragma once
// Records what other applications play: one monitor stream per selected
// playback stream (pa_stream_set_monitor_stream), attached as streams appear and
// dropped when they end, summed on the tap's own thread into one continuous
// signal that follows the wall clock (silence where nothing plays), limited so
// that the sum never passes full scale. Written as AAC at the default output's
// rate with at most two channels, 96 kbit/s, and handed to onBuffer on the same
// thread. The user's routing and volumes are never touched.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

#include "audio/pulse_context.h"
#include "capture/capture_recorder.h"

namespace quorilo::capture {

class SystemAudioTap final : public CaptureRecorder {
public:
    // A failure of the tap's own making; it has no description for the user.
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static constexpr int kBitRate = 96000;
    // How far the mix runs behind the wall clock, so that every stream's audio
    // of a moment has arrived before that moment is mixed.
    static constexpr std::chrono::milliseconds kMixDelay{250};
    static constexpr std::chrono::milliseconds kTick{20};

    SystemAudioTap(audio::PulseContext& context, TapSelection selection);
    ~SystemAudioTap() override;

    void start(const std::filesystem::path& file, Started started) override;
    void stop() override;
    void endAt(std::chrono::steady_clock::time_point end) override;

    // Playback streams being recorded now (for tests and diagnostics).
    size_t attachedStreams() const;
    // Tests only, before start: attaches to a playback stream it has seen only
    // once `until` says so (asked on the sound-server thread every 5 ms), so that
    // the stream's client wins the race and is played before the tap attaches.
    void holdAttachForTests(std::function<bool()> until);
    // Tests only, before start: makes the file only once `until` says so (asked on
    // the tap's thread every 5 ms), as a slow disk or a busy machine would.
    void holdFileForTests(std::function<bool()> until);

    struct State;

private:
    audio::PulseContext& context_;
    std::shared_ptr<State> state_;
    // Once stopped, a second stop (the destructor's) has nothing to wait for.
    bool stopped_ = false;
};

}  // namespace quorilo::capture
