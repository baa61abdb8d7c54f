#pragma once
// A playback machinery that makes no sound, for tests of the player and of the
// views that drive it: only files the test listed open, and the clock moves only
// when the test says so. Hand opener() to audio::Player.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/playback_backend.h"

namespace quorilo::test {

class FakePlayback {
public:
    FakePlayback();

    // A file that opens, with its length in seconds. Any other file fails to open.
    void addFile(const std::filesystem::path& file, double seconds);
    audio::PlaybackOpener opener();
    // While held, files are still opening when the opener returns, until the test
    // completes the open (which reports it on the calling thread).
    void holdOpens(bool hold);
    void completeOpen(bool playable = true);

    // The file open now (empty when none is).
    std::filesystem::path openFile() const;
    bool isOpen() const;
    double time() const;
    double rate() const;
    bool playing() const;
    // Every open attempt, and every transport call as "play", "pause", "rate 1.5", "seek 2.5".
    int opens() const;
    std::vector<std::string> calls() const;

    // Plays on for `seconds` of real time: the position moves by seconds x rate
    // while playing; reaching the end finishes, as finish() does.
    void advance(double seconds);
    // Plays to the end now: the end is reported on the calling thread.
    void finish();

private:
    struct Shared;
    class Backend;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorilo::test
