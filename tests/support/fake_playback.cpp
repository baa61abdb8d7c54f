/*
 * The opener turns a listed file into a Backend, which registers itself as the current one in
 * Shared; the FakePlayback methods then forward to that Backend. Shared is owned jointly by the
 * FakePlayback, its openers and the backends, so they can be destroyed in any order. While no
 * Backend is current, the controls do nothing and the getters return defaults, such as rate 1 and
 * time 0.
 */
#include "support/fake_playback.h"

#include <algorithm>
#include <sstream>

namespace quorilo::test {

struct FakePlayback::Shared {
    std::map<std::filesystem::path, double> files;
    // Not owned: the caller of the opener owns the Backend, whose destructor clears this pointer.
    Backend* current = nullptr;
    bool holdOpens = false;
    int opens = 0;
    std::vector<std::string> calls;
};

class FakePlayback::Backend : public audio::PlaybackBackend {
public:
    Backend(std::shared_ptr<Shared> shared, std::filesystem::path file, double duration, audio::PlaybackEvents events)
        : shared_(std::move(shared)),
          file_(std::move(file)),
          duration_(duration),
          open_(!shared_->holdOpens),
          events_(std::move(events)) {
        // The newest Backend takes over even if an older one is still alive.
        shared_->current = this;
    }
    ~Backend() override {
        // If a new file was opened before the old Backend was dropped, current already points to
        // the new one and has to stay.
        if (shared_->current == this) shared_->current = nullptr;
    }

    bool isOpen() const override { return open_; }
    double duration() const override { return open_ ? duration_ : 0; }
    void setLength(double seconds) override {
        log("length", seconds);
        duration_ = seconds;
    }
    double currentTime() const override { return time_; }
    void setCurrentTime(double seconds) override {
        log("seek", seconds);
        time_ = seconds;
        // Clearing the flag lets a play() after a seek start from the chosen position instead of
        // from 0.
        atEnd_ = false;
    }
    void setRate(double rate) override {
        log("rate", rate);
        rate_ = rate;
    }
    void play() override {
        shared_->calls.push_back("play");
        if (atEnd_) time_ = 0;  // playing again after the end starts over
        atEnd_ = false;
        playing_ = true;
    }
    void pause() override {
        shared_->calls.push_back("pause");
        playing_ = false;
    }
    bool atEnd() const override { return atEnd_; }

    // Does nothing for a Backend that is already open. The state is set before the event, so a
    // handler that asks for isOpen() or duration() sees the result.
    void completeOpen(bool playable) {
        if (open_) return;
        open_ = playable;
        if (events_.opened) events_.opened(playable);
    }
    void advance(double seconds) {
        if (!playing_) return;
        // At rate 1.5, advance(2) moves the position by 3 s: from 4 s in a 6 s file it reaches 7,
        // and finish() sets it back to 6.
        time_ += seconds * rate_;
        if (time_ >= duration_) finish();
    }
    void finish() {
        time_ = duration_;
        playing_ = false;
        atEnd_ = true;
        // Reported after the state is settled, so a handler that calls play() restarts from 0 and
        // stays playing.
        if (events_.finished) events_.finished();
    }

    const std::filesystem::path& file() const { return file_; }
    double time() const { return time_; }
    double rate() const { return rate_; }
    bool playing() const { return playing_; }

private:
    void log(const char* what, double value) {
        // Default stream formatting drops trailing zeros and keeps six significant digits: 2.0 is
        // logged as "seek 2", 2.5 as "seek 2.5". Tests compare against these strings.
        std::ostringstream text;
        text << what << ' ' << value;
        shared_->calls.push_back(text.str());
    }

    std::shared_ptr<Shared> shared_;
    std::filesystem::path file_;
    double duration_;
    double time_ = 0;
    double rate_ = 1;
    bool playing_ = false;
    bool atEnd_ = false;
    bool open_;
    audio::PlaybackEvents events_;
};

FakePlayback::FakePlayback() : shared_(std::make_shared<Shared>()) {}

void FakePlayback::addFile(const std::filesystem::path& file, double seconds) { shared_->files[file] = seconds; }

audio::PlaybackOpener FakePlayback::opener() {
    // Captures the shared state rather than this, so the opener keeps working after the
    // FakePlayback is gone.
    return [shared = shared_](const std::filesystem::path& file,
                              audio::PlaybackEvents events) -> std::unique_ptr<audio::PlaybackBackend> {
        ++shared->opens;
        auto known = shared->files.find(file);
        // A held open of an unknown file fails later, as a real one finds out while reading.
        if (known == shared->files.end() && !shared->holdOpens) return nullptr;
        // An unknown file gets this far only while opens are held; it has length 0 and waits for
        // completeOpen to report the outcome.
        const double seconds = known == shared->files.end() ? 0 : known->second;
        return std::make_unique<Backend>(shared, file, seconds, std::move(events));
    };
}

// Read when a Backend is constructed, so a change affects later opens only; one already pending
// still needs completeOpen.
void FakePlayback::holdOpens(bool hold) { shared_->holdOpens = hold; }
void FakePlayback::completeOpen(bool playable) {
    if (shared_->current) shared_->current->completeOpen(playable);
}

std::filesystem::path FakePlayback::openFile() const {
    return shared_->current ? shared_->current->file() : std::filesystem::path();
}
// True as soon as a Backend exists, even while its open is held.
bool FakePlayback::isOpen() const { return shared_->current != nullptr; }
double FakePlayback::time() const { return shared_->current ? shared_->current->time() : 0; }
double FakePlayback::rate() const { return shared_->current ? shared_->current->rate() : 1; }
bool FakePlayback::playing() const { return shared_->current && shared_->current->playing(); }
int FakePlayback::opens() const { return shared_->opens; }
std::vector<std::string> FakePlayback::calls() const { return shared_->calls; }

void FakePlayback::advance(double seconds) {
    if (shared_->current) shared_->current->advance(seconds);
}
void FakePlayback::finish() {
    if (shared_->current) shared_->current->finish();
}

}  // namespace quorilo::test
