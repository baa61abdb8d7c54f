#include "app/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace quorilo::app {

namespace {

constexpr const char* kStates[] = {"running", "quitting", "saving-recording"};

[[noreturn]] void fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}

}  // namespace

SingleInstanceLock::SingleInstanceLock(const std::filesystem::path& file) {
    // O_NOFOLLOW: a link planted at the name is refused, never followed or
    // its target created.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd_ < 0) fail(errno, "cannot open " + file.string());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int err = errno;
        ::close(fd_);
        fail(err, "cannot inspect " + file.string());
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid()) {
        ::close(fd_);
        fail(EPERM, file.string() + " is not a file of this user");
    }
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool SingleInstanceLock::tryLock() {
    if (!held_) held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    return held_;
}

std::optional<SingleInstanceLock::Holder> SingleInstanceLock::holder() const {
    char text[64] = {};
    const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    long pid = 0;
    char state[24] = {};
    if (std::sscanf(text, "%ld %23s", &pid, state) < 1 || pid <= 0) return std::nullopt;
    Holder h{static_cast<pid_t>(pid), State::running};
    for (int i = 0; i < 3; ++i)
        if (std::strcmp(state, kStates[i]) == 0) h.state = static_cast<State>(i);
    return h;
}

void SingleInstanceLock::record(State state) {
    if (!held_) return;
    const std::string line = std::to_string(::getpid()) + " " + kStates[static_cast<int>(state)] + "\n";
    // The readers do not lock: one short write at the start, then the end cut
    // to it, never leaves them a line that names another process.
    if (::pwrite(fd_, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()))
        (void)::ftruncate(fd_, static_cast<off_t>(line.size()));
}

void SingleInstanceLock::clear() {
    if (held_) (void)::ftruncate(fd_, 0);
}

}  // namespace quorilo::app
