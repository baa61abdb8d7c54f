/*
 * Drives one playback backend at a time and mirrors its state into the playing flag, position and
 * duration, emitting signals on change. load() opens a backend under a fresh id, and opened()
 * publishes its length and applies a seek that was waiting. While playing, a timer polls the
 * backend for position and duration until pause(), stop() or finished() halts it. Backend reports
 * are queued to the main thread, so each is checked against the current id and state before it
 * acts.
 */
#include "audio/player.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace quorilo::audio {

namespace {

// Seconds as whole milliseconds, truncated toward zero.
int64_t toMs(double seconds) {
    if (!std::isfinite(seconds)) return 0;
    // The fraction is dropped: 1.9996 s gives 1999 ms.
    return static_cast<int64_t>(seconds * 1000.0);
}

}  // namespace

Player::Player(PlaybackOpener opener, QObject* parent) : QObject(parent), opener_(std::move(opener)) {
    ticker_.setInterval(tickIntervalMs);
    connect(&ticker_, &QTimer::timeout, this, &Player::refreshPosition);
}

Player::~Player() = default;

void Player::load(const std::optional<std::filesystem::path>& file, std::optional<int64_t> lengthMs) {
    if (file == file_) return;
    // Must precede the assignment below, since stop() clears file_.
    stop();
    file_ = file;
    if (!file) {
        setDurationMs(0);
        return;
    }
    const uint64_t id = ++backendId_;
    std::unique_ptr<PlaybackBackend> backend = opener_ ? opener_(*file, eventsFor(id)) : nullptr;
    if (!backend) {
        setDurationMs(0);
        return;
    }
    if (lengthMs && *lengthMs > 0) backend->setLength(static_cast<double>(*lengthMs) / 1000.0);
    backend_ = std::move(backend);
    opening_ = true;
    // A backend that is open on return is handled at once; a queued report for the same id then
    // finds opening_ false and does nothing.
    if (backend_->isOpen()) opened(id, true);
}

PlaybackEvents Player::eventsFor(uint64_t backendId) {
    // Reports arrive on the sound machinery's threads; the work is done on the main thread.
    auto onMainThread = [weak = QPointer<Player>(this)](std::function<void(Player&)> work) {
        // The call targets the application object, so a reporting thread never touches the player
        // itself; `weak` is tested only once the work runs on the main thread, and a destroyed
        // player is skipped.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [weak, work = std::move(work)] { if (weak) work(*weak); },
            Qt::QueuedConnection);
    };
    PlaybackEvents events;
    events.opened = [onMainThread, backendId](bool playable) {
        onMainThread([backendId, playable](Player& p) { p.opened(backendId, playable); });
    };
    events.finished = [onMainThread, backendId] {
        onMainThread([backendId](Player& p) { p.finished(backendId); });
    };
    return events;
}

void Player::opened(uint64_t backendId, bool playable) {
    if (!backend_ || backendId != backendId_ || !opening_) return;
    opening_ = false;
    // Taken before the playable check, so a failed opening discards the waiting seek too.
    const std::optional<int64_t> seekMs = std::exchange(pendingSeekMs_, std::nullopt);
    if (!playable) {
        backend_.reset();
        setIsPlaying(false);
        ticker_.stop();
        setDurationMs(0);
        return;
    }
    setDurationMs(toMs(backend_->duration()));
    setCurrentMs(0);
    // Passes false because seek() already started any playback asked for during opening.
    if (seekMs) seek(*seekMs, false);
}

void Player::play() {
    if (!backend_) return;
    backend_->setRate(rate_);
    backend_->play();
    setIsPlaying(true);
    ticker_.start();
}

void Player::pause() {
    if (backend_) backend_->pause();
    setIsPlaying(false);
    ticker_.stop();
    // With the ticker stopped, this last reading catches the movement since the latest tick.
    refreshPosition();
}

void Player::stop() {
    backend_.reset();
    opening_ = false;
    pendingSeekMs_.reset();
    setIsPlaying(false);
    ticker_.stop();
    file_.reset();
}

void Player::seek(int64_t ms, bool play) {
    if (!backend_) return;
    if (opening_) {
        // A later seek replaces an earlier one, so only the last is applied.
        pendingSeekMs_ = ms;
        if (play && !isPlaying_) this->play();
        return;
    }
    double target = static_cast<double>(ms) / 1000.0;
    // With a duration of 60 s, 90000 ms becomes 60.0, and -500 ms becomes 0 below.
    target = std::min(target, backend_->duration());
    if (!(target > 0)) target = 0;  // negative, or a duration that is not a number
    backend_->setCurrentTime(target);
    setCurrentMs(toMs(backend_->currentTime()));
    if (play && !isPlaying_) this->play();
}

void Player::setRate(double rate) {
    if (rate != rate_) {
        rate_ = rate;
        emit rateChanged(rate_);
    }
    if (backend_) backend_->setRate(rate_);
}

void Player::refreshPosition() {
    // A file still opening has no position yet: the previous one's stays shown.
    if (!backend_ || opening_) return;
    // The decoder may have found the sound longer or shorter than first known.
    setDurationMs(toMs(backend_->duration()));
    setCurrentMs(toMs(backend_->currentTime()));
}

void Player::finished(uint64_t backendId) {
    // A seek or play after the end was reached, or another file, overrides it.
    if (!backend_ || backendId != backendId_ || !backend_->atEnd()) return;
    setIsPlaying(false);
    ticker_.stop();
    setDurationMs(toMs(backend_->duration()));
    // Uses the duration just refreshed, so position and duration end on the same millisecond.
    setCurrentMs(durationMs_);
}

void Player::setIsPlaying(bool value) {
    if (value == isPlaying_) return;
    // Stored before the signal, so a slot that calls isPlaying() sees the new value; the two
    // setters below keep the same order.
    isPlaying_ = value;
    emit isPlayingChanged(value);
}

void Player::setCurrentMs(int64_t value) {
    if (value == currentMs_) return;
    currentMs_ = value;
    emit currentMsChanged(value);
}

void Player::setDurationMs(int64_t value) {
    if (value == durationMs_) return;
    durationMs_ = value;
    emit durationMsChanged(value);
}

}  // namespace quorilo::audio
