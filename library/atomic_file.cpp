#include "library/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "stt/private_temp.h"

namespace quorilo::library {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }
}  // namespace

void writeFileAtomically(const fs::path& file, std::string_view bytes) {
    fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    fs::path tmp = dir / ("." + file.filename().string() + "." + stt::newUUID() + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail(errno, "cannot create " + tmp.string());
    auto abandon = [&](int err, const std::string& what) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(err, what);
    };
    // Keep the mode of an existing file (the user may have loosened or tightened it).
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandon(errno, "cannot write " + tmp.string());
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0) abandon(errno, "cannot flush " + tmp.string());
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail(err, "cannot close " + tmp.string());
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail(err, "cannot replace " + file.string());
    }
}

std::optional<std::string> readWholeFile(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail(errno, "cannot open " + file.string());
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            fail(err, "cannot read " + file.string());
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace quorilo::library
