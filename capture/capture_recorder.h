#pragma once
// One recorder of a recording (the system-audio tap or the microphone), as the
// capture controller drives it; a seam so that the controller is tested with fakes.
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "audio/audio_buffer_view.h"

namespace quorilo::capture {

class CaptureRecorder {
public:
    using Started = std::function<void(std::exception_ptr error)>;

    virtual ~CaptureRecorder() = default;

    // Starts writing `file` (made exclusively; it must not exist). `started` is
    // called once, from any thread, with null or the reason the start failed.
    // Never blocks on the sound server.
    virtual void start(const std::filesystem::path& file, Started started) = 0;
    // Ends the capture and closes the file, which then holds everything captured.
    // Blocks until then: worker threads only. Safe to call twice or after a failed start.
    virtual void stop() = 0;
    // The file ends at `end` (the recording's stop, shared by its recorders);
    // what is captured after it until stop() is not kept. Any thread, never
    // blocks. Without it the file ends when stop() is called.
    virtual void endAt(std::chrono::steady_clock::time_point end) { (void)end; }

    // Set before start. The moment the file's first sample stands for, shared by
    // the recorders of one recording so that their files lie on one clock; the
    // file holds silence until its first audio. Unset: the moment start() is called.
    std::optional<std::chrono::steady_clock::time_point> origin;
    // Set before start. Every captured buffer, on the recorder's capture thread;
    // the memory is the recorder's, so a receiver that keeps samples copies them.
    std::function<void(const audio::AudioBufferView&)> onBuffer;
    // Set before start. The capture broke after a good start (the sound server
    // went away); called once, from any thread. The file keeps what was captured.
    std::function<void(std::exception_ptr error)> onFailure;
};

// What the system-audio tap records: the applications of one meeting family
// (a meeting-table prefix), or every application but this program.
struct TapSelection {
    std::optional<std::string> family;
};

}  // namespace quorilo::capture
