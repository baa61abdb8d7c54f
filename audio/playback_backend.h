#pragma once
// What the player needs of the machinery that actually makes sound: one opened
// file, its clock and its transport. The player makes one per loaded file through
// a PlaybackOpener and drops it to stop; views are tested with a fake one.
#include <filesystem>
#include <functional>
#include <memory>

namespace quorilo::audio {

// What a backend reports by itself. Either may be called on any thread.
struct PlaybackEvents {
    // The file has been opened (true) or cannot be played (false); once, and
    // only for a backend that was not open when the opener returned it.
    std::function<void(bool playable)> opened;
    // The sound has played to its end; once each time.
    std::function<void()> finished;
};

class PlaybackBackend {
public:
    virtual ~PlaybackBackend() = default;

    // Every call is made on the main thread and returns without waiting on
    // reading, decoding or the sound server. Times are seconds of the file.

    // Whether the file is open: until then its duration is 0, and the speed and
    // play or pause are kept and applied once it is.
    virtual bool isOpen() const = 0;
    // The file's length: the measured one when given (setLength), else the
    // header's until the decoder has reached the end of the sound; sound that
    // runs on past it (past a measured one by more than timing slack)
    // lengthens it as it is decoded.
    virtual double duration() const = 0;
    // The file's length as measured by decoding it (the note's), which takes
    // the place of the header's: cut or joined files state anything there.
    virtual void setLength(double seconds) = 0;
    // The position of the sound being heard now (not what has been decoded).
    virtual double currentTime() const = 0;
    // Moves to `seconds` (already within 0 ... duration); keeps playing if playing.
    virtual void setCurrentTime(double seconds) = 0;
    // The playback speed, pitch kept; applies at once, also while paused.
    virtual void setRate(double rate) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // True once the sound has played to the end, until the next seek or play.
    virtual bool atEnd() const = 0;
};

// Starts opening a file for playback: nullptr when it plainly cannot be played;
// otherwise a backend that is open already or reports through `events` when it is.
using PlaybackOpener =
    std::function<std::unique_ptr<PlaybackBackend>(const std::filesystem::path& file, PlaybackEvents events)>;

}  // namespace quorilo::audio
