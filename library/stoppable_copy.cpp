/*
 * Copies one regular file through plain POSIX calls, looking at the stop token before each chunk.
 * Both descriptors close themselves when an exception leaves the function, while a partly written
 * target remains.
 */
#include "library/stoppable_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "stt/stt_error.h"

namespace quorilo::library {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

void copyFileStoppably(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::stop_token& stop) {
    // O_NONBLOCK keeps the open of a pipe without a writer from hanging before fstat can reject
    // it.
    Fd in{::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (in.fd < 0) throwErrno("cannot open " + from.string());
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) throwErrno("cannot read " + from.string());
    // This comes before the target is opened, so a refused source doesn't empty an existing file.
    if (!S_ISREG(st.st_mode)) throw NotARegularFile(from.string() + " is not a regular file");
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.fd < 0) throwErrno("cannot write " + to.string());
    std::vector<char> chunk(1 << 20);
    for (;;) {
        if (stop.stop_requested()) throw stt::CancellationError();
        const ssize_t n = ::read(in.fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throwErrno("cannot read " + from.string());
        if (n == 0) break;
        // write may take fewer bytes than offered, so the rest of the chunk is offered again.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, chunk.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) throwErrno("cannot write " + to.string());
            done += w;
        }
    }
    // Closed by hand because close can report a late write error, which the destructor would drop.
    // Setting -1 first prevents a second close of the same number.
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) throwErrno("cannot write " + to.string());
}

}  // namespace quorilo::library
