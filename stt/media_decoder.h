#pragma once
// The one way the program decodes the audio of a media file. The audio loader,
// the import's duration, the audio exports and the recording mix all read
// through it, so that they count the same samples as each other and as the
// ffmpeg command line:
// - the file is opened and read once, by one demuxer that feeds the decoder
//   of every heard track (track_choice.h says which tracks are heard); the
//   other streams are discarded. Memory, threads and open files stay bounded
//   however many tracks the file has, and the time grows with the audio;
// - the decoder of a file's only heard track runs as the command line runs it
//   (threads "auto": a threaded decoder drops the rest of a packet that holds
//   more than one frame, which damaged FLAC files do); with several tracks each
//   runs on the calling thread (threads=1), so that the threads stay bounded
//   however many tracks the file has;
// - a packet or frame the decoder rejects is skipped, and a read the container
//   rejects too, up to a run of rejections no damage within one track gives;
//   only running out of memory or of file handles fails the run, and a file of
//   which nothing decodes fails with its first rejection;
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
#include <utility>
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

    // Opens the file and the decoder of every audio track, and keeps those of
    // the heard tracks among the ones that open; a track that cannot be decoded
    // is left out as long as another one can. A decoder that cannot be opened
    // for want of memory or file handles fails the whole. Throws Error, or
    // CancellationError once `stop` is requested.
    MediaDecoder(const std::filesystem::path& file, std::stop_token stop = {});
    ~MediaDecoder();
    MediaDecoder(const MediaDecoder&) = delete;
    MediaDecoder& operator=(const MediaDecoder&) = delete;

    size_t trackCount() const { return tracks_.size(); }
    // The one demuxer that reads every track.
    AVFormatContext* format() const { return format_.get(); }
    AVStream* stream(size_t track) const;
    AVCodecContext* codec(size_t track) const;
    // The track has handed out its last frame.
    bool ended(size_t track) const;
    // Where the track starts, in seconds after the earliest heard track starts
    // (as a player places it): 0 for one track.
    double startSeconds(size_t track) const;
    // How far the demuxer has read, in seconds on the same clock: a track
    // whose sound lags far behind it has nothing more to say until later.
    double readSeconds() const { return readSeconds_; }

    // Decodes ahead (keeping what it decodes for next()) until every track has
    // given a frame, the demuxer has read a second past the start, the file
    // ends or what it holds grows large; a track whose header states a format
    // that nothing in it decodes to then sets no format. Throws as next().
    void prime();
    // The rate and layout of the track's first decoded frame; 0 and none
    // while it has given none.
    int firstRate(size_t track) const;
    const AVChannelLayout* firstLayout(size_t track) const;
    // After prime(): how many tracks sound, leaving out those that should have
    // given a frame by what prime() read and gave none (nothing of them decodes).
    size_t soundingTracks() const;

    struct Frame {
        AVFrame* frame;  // valid until the next call of next()
        size_t track;
    };
    // The next decoded frame, in the order the file holds them, none at the
    // end. Throws Error, or CancellationError once the stop is requested.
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

    std::unique_ptr<Track> openTrack(int streamIndex, Error::Kind& refusal, std::string& why,
                                     const char* threads);
    bool pull();
    void drain(size_t track);
    void take(size_t track, FramePtr frame);
    void hand(size_t track, FramePtr frame);
    void endOf(size_t track);
    void skip(int error);
    void checkStop() const;

    std::stop_token stop_;
    FormatPtr format_;
    std::vector<std::unique_ptr<Track>> tracks_;
    std::vector<int> trackOfStream_;  // -1: a stream that is not read
    PacketPtr packet_;
    std::deque<std::pair<size_t, FramePtr>> ready_;  // decoded, to be handed out
    size_t readyBytes_ = 0;
    FramePtr current_;  // the frame handed out last
    bool inputDone_ = false, flushed_ = false, primed_ = false;
    int readRejections_ = 0;  // rejected reads in a row
    double origin_ = 0;       // the earliest heard track's start, in seconds
    double readSeconds_ = 0;
    size_t handedOut_ = 0;
    int firstSkipped_ = 0;
};

}  // namespace quorilo::stt
