#pragma once
// The audio of a file through the program's shared decoder, its heard tracks mixed,
// read piece by piece (never whole) into interleaved float at a chosen rate
// and channel count.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stop_token>

namespace quorilo::capture {

class AudioDecoder {
  public:
    // Throws library::NoAudioError or library::MediaError; every read ends with
    // stt::CancellationError once `stop` is requested.
    explicit AudioDecoder(const std::filesystem::path& file, std::stop_token stop = {});
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // The highest rate and the most channels of the file's tracks.
    int sampleRate() const;
    int channels() const;
    // The container's length in seconds; 0 when it does not say.
    double statedDuration() const;

    // Output format of addInto(); set before the first read. A mono file spread
    // to two channels keeps its level in each (no -3 dB pan).
    void setOutput(int sampleRate, int channels);
    // Adds up to `frames` frames into `mix` (interleaved, output format); returns
    // the frames added, fewer only at the end of the file.
    size_t addInto(float* mix, size_t frames);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorilo::capture
