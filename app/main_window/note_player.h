#pragma once
// What the note detail needs of a player: one per shown note, main thread only.
// Every change signal fires only on a real change. The application hands the
// window a factory over the program's audio player; tests hand it a fake.
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <optional>

namespace quorilo::app {

class NotePlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~NotePlayer() override = default;

    // Opens the file (none, or a missing file, leaves the player without one).
    virtual void load(const std::optional<std::filesystem::path>& file) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Clamped to 0 ... durationMs(); nothing without an open file.
    virtual void seek(int64_t ms, bool play) = 0;
    virtual void setRate(double rate) = 0;
    virtual double rate() const = 0;
    virtual bool isPlaying() const = 0;
    virtual int64_t currentMs() const = 0;
    virtual int64_t durationMs() const = 0;

signals:
    void isPlayingChanged();
    void currentMsChanged();
    void durationMsChanged();
    void rateChanged();
};

}  // namespace quorilo::app
