#pragma once
// Where a recorder's audio goes on its capture thread: the capture file (AAC in
// fragmented M4A, made exclusively, so a killed recording keeps all but its last
// second) and the buffer hand-off to the live feed. A failed write is ignored:
// the recording goes on and the hand-off still happens.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "audio/audio_buffer_view.h"
#include "library/m4a_writer.h"

namespace quorilo::capture {

class CaptureWriter {
public:
    using Handoff = std::function<void(const audio::AudioBufferView&)>;

    // Throws library::MediaError when the file cannot be made.
    CaptureWriter(const std::filesystem::path& file, int sampleRate, int channels, int bitRate, Handoff handoff);

    // `frames` interleaved frames; capture thread only.
    void write(const float* interleaved, size_t frames);
    // Closes the file; a failure is ignored (the fragments already written stay readable).
    void finish();

    int sampleRate() const { return rate_; }
    int channels() const { return channels_; }

private:
    library::M4AWriter writer_;
    Handoff handoff_;
    int rate_, channels_;
    bool broken_ = false;
};

}  // namespace quorilo::capture
