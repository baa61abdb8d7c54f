#pragma once
// Encodes interleaved float audio as AAC (FFmpeg's native encoder) into an M4A
// file (the ipod muxer). Shared by import, audio export and recording.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorilo::library {

class MediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws MediaError for a negative FFmpeg return, naming what failed and FFmpeg's reason.
void checkMedia(int ret, const std::string& what);

class M4AWriter {
public:
    struct Options {
        // Encoder bit rate; 0: 64 kbit/s per channel, at most two channels' worth.
        int bitRate = 0;
        // Written as fragments of about a second, each on disk once it is complete,
        // so that a file whose writer never finished still reads back up to its
        // last fragment.
        bool fragmented = false;
        // The file must not exist; it is made with mode 0600.
        bool exclusive = false;
    };

    // Opens the file for writing. Rates the AAC encoder cannot take are refused.
    M4AWriter(const std::filesystem::path& file, int sampleRate, int channels);
    M4AWriter(const std::filesystem::path& file, int sampleRate, int channels, const Options& options);
    ~M4AWriter();
    M4AWriter(const M4AWriter&) = delete;
    M4AWriter& operator=(const M4AWriter&) = delete;

    // Appends frames of interleaved float samples (channels values per frame).
    void write(const float* interleaved, size_t frames);
    // Flushes the encoder and writes the trailer. Throws on failure.
    void finish();

    int sampleRate() const;
    int channels() const;
    // Nearest rate the AAC encoder accepts.
    static int supportedRate(int rate);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorilo::library
