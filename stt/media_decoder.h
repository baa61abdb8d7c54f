#pragma once
// The one way the program decodes the audio of a media file. The audio loader,
// the import's duration, the audio exports and the recording mix all read
// through it, so that they count the same samples as each other and as the
// ffmpeg command line:
// - every audio track is read by a demuxer of its own that discards the other
//   streams, as the command line reads a track it maps alone: damage in one
//   track (or in a video stream) cannot end another, and a track of which
//   nothing decodes simply gives nothing;
// - decoders run as the command line runs them (threads "auto": a threaded
//   decoder drops the rest of a packet that holds more than one frame, which
//   damaged FLAC files do);
// - a packet or frame the decoder rejects is skipped; a container that cannot
//   go on ends that track where it stops; only running out of memory fails the
//   run, and a file of which nothing decodes fails with its first rejection;
// - a sample rate that no real audio has (below 1 kHz or above 768 kHz) is not
//   audio: such a track is refused, such a frame skipped;
// - encoder padding is trimmed only where the file marks it: the decoder
//   applies skip-samples side data, and in an MP4 or QuickTime file whose edit
//   list cuts the encoder's priming, up to a frame past the edit list's length
//   is cut too (a stream that runs on further shows a header that understates
//   the audio, and then everything decoded counts). A length a container
//   merely states or estimates never cuts sound.
// Every open and read of the file is interrupted once the stop is requested.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "stt/ffmpeg_ptr.h"

namespace quorilo::stt {

class MediaDecoder {
  public:
    class Error : public std::runtime_error {
      public:
        enum class Kind {
            open,       // the file cannot be opened
            probe,      // its streams cannot be read
            noAudio,    // it has no audio stream
            noDecoder,  // no audio stream has a decoder
            refused,    // every decoder refused its stream
            decoding,   // nothing decodes, or memory ran out
        };
        Error(Kind kind, std::string text) : std::runtime_error(text), kind_(kind) {}
        Kind kind() const { return kind_; }

      private:
        Kind kind_;
    };

    // Opens the file and the decoder of every audio track that has one that
    // opens; a track that cannot be decoded is left out as long as another one
    // can. Throws Error, or CancellationError once `stop` is requested.
    MediaDecoder(const std::filesystem::path& file, std::stop_token stop = {});
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    size_t trackCount() const { return tracks_.size(); }
    // The demuxer that reads the track (it reads that track alone).
    AVFormatContext* format(size_t track) const;
    AVStream* stream(size_t track) const;
    AVCodecContext* codec(size_t track) const;
    // The track has handed out its last frame.
    bool ended(size_t track) const;

    struct Frame {
        AVFrame* frame;  // valid until the next call of next()
        size_t track;
    };
    // The next decoded frame, of the track that has decoded the least so far
    // (so that the tracks keep step), none at the end. Throws Error, or
    // CancellationError once the stop is requested.
    std::optional<Frame> next();

    // The caller could not take the last frame (its format cannot be
    // converted): it counts as skipped damage. Throws Error for an error that
    // is never skipped.
    void reject(int error);

    // Sample rates of real audio.
    static bool plausibleRate(int rate) { return rate >= 1000 && rate <= 768000; }

    // How many audio streams the file has, decodable or not. Throws Error when
    // it cannot be opened, or CancellationError.
    static size_t audioStreamCount(const std::filesystem::path& file, std::stop_token stop = {});

  private:
    struct Track;

    std::unique_ptr<Track> openTrack(FormatPtr format, int streamIndex, Error::Kind& refusal,
                                     std::string& why);
    bool pull(Track& track);
    bool receiveFrom(Track& track);
    void take(Track& track, FramePtr frame);
    void endOf(Track& track);
    void skip(int error);
    void checkStop() const;

    std::stop_token stop_;
    std::vector<std::unique_ptr<Track>> tracks_;
    FramePtr current_;  // the frame handed out last
    size_t handedOut_ = 0;
    int firstSkipped_ = 0;
};

}  // namespace quorilo::stt
