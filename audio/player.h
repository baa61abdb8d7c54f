#pragma once
// Plays one note's audio file: load, play and pause at a chosen speed, jump to a
// position, and publish the playing flag, the position and the duration in
// milliseconds so the note view's transport, slider and transcript highlight
// follow the sound. Each note view makes its own. Main thread only.
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "audio/playback_backend.h"

namespace quorilo::audio {

class Player : public QObject {
    Q_OBJECT
public:
    // How often the position follows the sound while playing.
    static constexpr int tickIntervalMs = 120;

    explicit Player(PlaybackOpener opener, QObject* parent = nullptr);
    ~Player() override;

    // Opens a file (none: empties the player). The file already loaded changes
    // nothing. A file that cannot be played leaves the player empty with
    // duration 0 and is not reported; the position keeps its value. The file is
    // read off the main thread: the duration (and the position 0) arrive when it
    // is open, and a seek made before then is applied at that moment.
    // `lengthMs`, the length measured by decoding the file (a note's), is the
    // duration in place of the header's; without it the header's counts until
    // the decoder finds where the sound ends. Sound that runs on past the
    // duration lengthens it, so the position never stops for long while sound
    // plays.
    void load(const std::optional<std::filesystem::path>& file, std::optional<int64_t> lengthMs = std::nullopt);
    void play();
    void pause();
    // Drops the file; position and duration keep their values.
    void stop();
    // Moves to `ms`, limited to 0 ... duration; `play` starts playback when paused.
    void seek(int64_t ms, bool play);

    // The speed (pitch kept); applies at once, and is kept for the next file.
    double rate() const { return rate_; }
    void setRate(double rate);

    bool isPlaying() const { return isPlaying_; }
    int64_t currentMs() const { return currentMs_; }
    int64_t durationMs() const { return durationMs_; }

signals:
    void isPlayingChanged(bool isPlaying);
    void currentMsChanged(int64_t currentMs);
    void durationMsChanged(int64_t durationMs);
    void rateChanged(double rate);

private:
    void setIsPlaying(bool value);
    void setCurrentMs(int64_t value);
    void setDurationMs(int64_t value);
    PlaybackEvents eventsFor(uint64_t backendId);
    void opened(uint64_t backendId, bool playable);
    void refreshPosition();
    void finished(uint64_t backendId);

    PlaybackOpener opener_;
    std::unique_ptr<PlaybackBackend> backend_;
    uint64_t backendId_ = 0;  // tells a late report from an older file's
    bool opening_ = false;
    std::optional<int64_t> pendingSeekMs_;
    std::optional<std::filesystem::path> file_;
    QTimer ticker_;
    bool isPlaying_ = false;
    int64_t currentMs_ = 0;
    int64_t durationMs_ = 0;
    double rate_ = 1.0;
};

}  // namespace quorilo::audio
