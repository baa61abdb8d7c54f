#pragma once
// What the player needs of the machinery that actually makes sound: one opened
// file, its clock and its transport. The player makes one per loaded file through
// a PlaybackOpener and drops it to stop; views are tested with a fake one.
#include <filesystem>
#include <functional>
#include <memory>

namespace quorilo::audio {

class PlaybackBackend {
public:
    virtual ~PlaybackBackend() = default;

    // Every call is made on the main thread and returns without waiting on
    // decoding or on the sound server. Times are seconds of the file.

    // The file's length.
    virtual double duration() const = 0;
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
    // Called once each time the sound plays to its end, on any thread. Set before play.
    virtual void setFinishedHandler(std::function<void()> handler) = 0;
};

// Opens a file for playback: nullptr when it cannot be played.
using PlaybackOpener = std::function<std::unique_ptr<PlaybackBackend>(const std::filesystem::path& file)>;

}  // namespace quorilo::audio
