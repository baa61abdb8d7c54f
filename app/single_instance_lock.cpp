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

constexpr const char* kStates[] = {"starting", "running", "quitting", "saving-recording"};
constexpr int kStateCount = 4;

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
    char text[4200] = {};
    const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    long pid = 0;
    char state[24] = {};
    int end = 0;
    if (std::sscanf(text, "%ld %23s%n", &pid, state, &end) < 1 || pid <= 0) return std::nullopt;
    Holder h{static_cast<pid_t>(pid), State::running, {}};
    for (int i = 0; i < kStateCount; ++i)
        if (std::strcmp(state, kStates[i]) == 0) h.state = static_cast<State>(i);
    // The socket is the rest of the line: a path may hold spaces.
    if (end > 0 && text[end] == ' ') {
        std::string rest(text + end + 1);
        if (const auto eol = rest.find('\n'); eol != std::string::npos) h.socket = rest.substr(0, eol);
    }
    return h;
}

void SingleInstanceLock::record(State state, const std::string& socket) {
    if (!held_) return;
    std::string line = std::to_string(::getpid()) + " " + kStates[static_cast<int>(state)];
    if (!socket.empty()) line += " " + socket;
    line += "\n";
    // The readers do not lock: one short write at the start, then the end cut
    // to it, never leaves them a line that names another process.
    if (::pwrite(fd_, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()))
        (void)::ftruncate(fd_, static_cast<off_t>(line.size()));
}

void SingleInstanceLock::clear() {
    if (held_) (void)::ftruncate(fd_, 0);
}

}  // namespace quorilo::app
