#pragma once
// Records the default input (never a monitor of an output) at its own rate:
// channel 0 of every 4096-frame buffer becomes mono AAC at 64 kbit/s and is
// handed to onBuffer on the recorder's capture thread. With echo cancelling on
// (a call, where the speakers play the other side), the stream asks the sound
// server for its echo-cancel filter and goes on without it where there is none.
#include <chrono>
#include <filesystem>
#include <memory>

#include "audio/pulse_context.h"
#include "capture/capture_recorder.h"

namespace quorilo::capture {

class MicRecorder final : public CaptureRecorder {
public:
    static constexpr size_t kBufferFrames = 4096;
    static constexpr int kBitRate = 64000;

    MicRecorder(audio::PulseContext& context, bool echoCancel);
    ~MicRecorder() override;

    // Fails with CaptureError::noMicrophone when there is no usable input.
    void start(const std::filesystem::path& file, Started started) override;
    void stop() override;
    void endAt(std::chrono::steady_clock::time_point end) override;

    // A default input exists and is not a monitor. Waits for the server: worker threads only.
    static bool hasInputDevice(audio::PulseContext& context,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

    struct State;

private:
    audio::PulseContext& context_;
    bool echoCancel_;
    bool stopped_ = false;
    std::shared_ptr<State> state_;
};

}  // namespace quorilo::capture
