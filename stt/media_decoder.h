#pragma once
// The one way the program decodes the audio of a media file. The audio loader,
// the import's duration, the audio exports and the recording mix all read
// through it, so that they count the same samples as each other and as the
// ffmpeg command line:
// - decoders run as the command line runs them (threads "auto": a threaded
//   decoder drops the rest of a packet that holds more than one frame, which
//   damaged FLAC files do);
// - streams that are not decoded are discarded in the demuxer, so that damage
//   in a video stream cannot end the audio;
// - a packet or frame the decoder rejects is skipped; a container that cannot
//   go on ends the audio where it stops; only running out of memory fails the
//   run, and a file of which nothing decodes fails with its first rejection;
// - a sample rate that no real audio has (below 1 kHz or above 768 kHz) is not
//   audio: such a track is refused, such a frame skipped;
// - up to a frame of encoder padding that runs past the container's stated
//   length is trimmed; a stream that runs on further shows a header that
//   understates the audio, and then everything decoded counts.
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "stt/ffmpeg_ptr.h"

namespace quorilo::stt {

class MediaDecoder {
public:
    enum class Tracks { all, first };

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

    // Opens the file and the decoders of its audio tracks: all of them, or the
    // first whose decoder opens. A track that cannot be decoded is left out as
    // long as another one can. Throws Error.
    MediaDecoder(const std::filesystem::path& file, Tracks tracks);
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    AVFormatContext* format() const { return format_.get(); }
    size_t trackCount() const { return tracks_.size(); }
    AVStream* stream(size_t track) const { return tracks_[track].stream; }
    AVCodecContext* codec(size_t track) const { return tracks_[track].codec.get(); }

    struct Frame {
        AVFrame* frame;  // valid until the next call of next()
        size_t track;
    };
    // The next decoded frame of any track, none at the end. Throws Error, or
    // CancellationError once `stop` is requested (checked once per packet).
    std::optional<Frame> next(const std::stop_token& stop = {});

    // The caller could not take the last frame (its format cannot be
    // converted): it counts as skipped damage. Throws Error for an error that
    // is never skipped.
    void reject(int error);

    // Sample rates of real audio.
    static bool plausibleRate(int rate) { return rate >= 1000 && rate <= 768000; }

private:
    struct Track {
        AVStream* stream = nullptr;
        CodecPtr codec;
        double stated = 0;    // the container's length in seconds, 0 when unknown
        double padding = 0;   // seconds of padding trimmed at most
        double decoded = 0;   // seconds handed out or held so far
        bool trusted = true;  // the stated length still bounds the audio
        std::vector<FramePtr> held;  // frames past the stated length
        int keepOfFirstHeld = 0;     // samples of the first held frame within it
    };

    std::string openTrack(AVStream* stream, Error::Kind& refusal);
    Track* trackFor(int streamIndex);
    bool receiveFrom(Track& track);
    void take(Track& track, FramePtr frame);
    void endOf(Track& track);
    void skip(int error);

    FormatPtr format_;
    std::vector<Track> tracks_;
    PacketPtr packet_;
    FramePtr current_;  // the frame handed out last
    FramePtr decoded_;  // the decoder's next frame
    std::deque<std::pair<FramePtr, size_t>> ready_;
    Track* draining_ = nullptr;
    bool inputDone_ = false;
    size_t flushedTracks_ = 0;
    size_t handedOut_ = 0;
    int firstSkipped_ = 0;
};

}  // namespace quorilo::stt
