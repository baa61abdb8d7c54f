#pragma once
// The first audio track of a file that decodes, read through the program's
// shared decoder piece by piece (never whole) into interleaved float at a
// chosen rate and channel count.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

namespace quorilo::capture {

class AudioDecoder {
public:
    // Throws library::NoAudioError or library::MediaError.
    explicit AudioDecoder(const std::filesystem::path& file);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    int sampleRate() const;
    int channels() const;
    // The container's length in seconds; 0 when it does not say.
    double statedDuration() const;

    // Output format of read(); set before the first read.
    void setOutput(int sampleRate, int channels);
    // Adds up to `frames` frames into `mix` (interleaved, output format); returns
    // the frames added, fewer only at the end of the file.
    size_t addInto(float* mix, size_t frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorilo::capture
