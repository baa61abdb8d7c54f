#pragma once
// The lock that keeps one program per library: a file in the library's own
// data folder, held (flock) for as long as the process runs; the kernel lets
// it go when the process ends, however it ends. Every launch on the library
// finds it there whatever its environment. The file also says who holds it (a
// line "<pid> <state> <socket>"), so that a launch that finds it held knows
// whether the holder is quitting and where to ask it to come forward.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorilo::app {

class SingleInstanceLock {
public:
    enum class State { starting, running, quitting, savingRecording };
    struct Holder {
        pid_t pid = 0;
        State state = State::running;
        std::string socket;  // where it listens; empty when it cannot be asked
    };

    // Opens `file`, creating it 0600, never through a link; throws
    // std::system_error when it cannot be opened or is not a regular file of
    // this user's.
    explicit SingleInstanceLock(const std::filesystem::path& file);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the lock unless another process holds it; never waits.
    bool tryLock();
    bool held() const { return held_; }
    // What the file says of its holder; none when it names nobody. (A file that
    // names a process while nobody holds it was left by one that did not end cleanly.)
    std::optional<Holder> holder() const;
    // Held only: the file names this process in `state`, listening at `socket`.
    void record(State state, const std::string& socket = {});
    // Held only: the file names nobody (the clean end of the holder).
    void clear();

private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace quorilo::app
