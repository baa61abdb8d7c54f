#pragma once
// The sound of one file as the playback stream wants it: decoded piece by piece
// (never whole), from any position, time-stretched to the playback speed with
// its pitch kept, as interleaved 32-bit float at the file's own sample rate,
// mono or stereo. Each piece says which stretch of the file it holds, so that
// what the sound server has played can be told as a file position.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace quorilo::audio {

// Speeds outside this range are played at its nearest end.
inline constexpr double kMinPlaybackRate = 0.5;
inline constexpr double kMaxPlaybackRate = 2.0;
double playableRate(double rate);

struct PlaybackChunk {
    std::vector<float> samples;  // interleaved frames
    double sourceStart = 0;      // file seconds at the first frame
    double rate = 1;             // file seconds per second of this chunk's sound
    int64_t frames = 0;
    double sourceEnd(int sampleRate) const { return sourceStart + double(frames) * rate / sampleRate; }
};

class PlaybackSource {
public:
    // Reads the file's header: nullptr when it holds no playable audio.
    static std::unique_ptr<PlaybackSource> open(const std::filesystem::path& file);
    ~PlaybackSource();
    PlaybackSource(const PlaybackSource&) = delete;
    PlaybackSource& operator=(const PlaybackSource&) = delete;

    // The length the file's header states. Cut or joined files state anything:
    // the sound that decodes is the truth (see end()).
    double duration() const { return duration_; }
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }

    // Goes on from `seconds` (not before 0; past the stated length is allowed,
    // since the sound may run on) at `rate` (limited to the playable range).
    void restart(double seconds, double rate);
    // The next piece of sound; none at the end of the file.
    std::optional<PlaybackChunk> read();
    // Where the file's sound ends, as decoded: known once a read() has reached
    // the end of the file after decoding anything; none before (or after a
    // fault that ended the run early).
    std::optional<double> end() const;

private:
    struct Impl;
    explicit PlaybackSource(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
    double duration_ = 0;
    int sampleRate_ = 0;
    int channels_ = 0;
};

}  // namespace quorilo::audio
