#include "library/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <system_error>

#include "stt/private_temp.h"

namespace quorilo::library {

namespace fs = std::filesystem;

namespace {
[[noreturn]] void fail(int err, const std::string& what) { throw std::system_error(err, std::generic_category(), what); }

// A rename is durable only once the folder holding the new name is on disk.
void syncFolder(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(errno, "cannot open " + dir.string());
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder at all; that is no failure of ours.
    if (rc != 0 && err != EINVAL && err != ENOTSUP && err != EROFS) fail(err, "cannot flush " + dir.string());
}

// ".<name>.<UUID>.tmp", the names writeFileAtomically gives its temporaries.
bool isTemporaryName(const std::string& name) {
    constexpr size_t kUuid = 36;
    const std::string suffix = ".tmp";
    if (name.size() < 2 + 1 + kUuid + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const size_t start = name.size() - suffix.size() - kUuid;
    if (name[start - 1] != '.') return false;
    for (size_t i = 0; i < kUuid; ++i) {
        const char c = name[start + i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}
}  // namespace

void writeFileAtomically(const fs::path& file, std::string_view bytes) {
    fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    // Built by appending: gcc 12 warns falsely (-Wrestrict) about "literal" + temporary.
    std::string name = ".";
    name.append(file.filename().string()).append(".").append(stt::newUUID()).append(".tmp");
    fs::path tmp = dir / name;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail(errno, "cannot create " + tmp.string());
    auto abandon = [&](int err, const std::string& what) {
        ::close(fd);
        ::unlink(tmp.c_str());
        fail(err, what);
    };
    // The umask may have taken bits from 0600 but never adds any: set it whole.
    if (::fchmod(fd, 0600) != 0) abandon(errno, "cannot set the mode of " + tmp.string());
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
    syncFolder(dir);
}

std::optional<std::string> readWholeFile(const fs::path& file, std::uintmax_t maxBytes) {
    // Non-blocking, so that a FIFO at the path cannot hold the caller.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return std::nullopt;
        // A socket, a device without its driver, a link that leads back to itself:
        // nothing there could ever be read as a file.
        if (err == ENXIO || err == ENODEV || err == ELOOP)
            throw UnusableFileError(file.string() + " is not a regular file (" +
                                    std::generic_category().message(err) + ")");
        fail(err, "cannot open " + file.string());
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        fail(err, "cannot read " + file.string());
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw UnusableFileError(file.string() + " is not a regular file");
    }
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        ::close(fd);
        throw UnusableFileError(file.string() + " is too large (" + std::to_string(st.st_size) + " bytes)");
    }
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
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
        if (out.size() > maxBytes) {  // it grew while being read
            ::close(fd);
            throw UnusableFileError(file.string() + " is too large");
        }
    }
    ::close(fd);
    return out;
}

int removeStaleTemporaries(const fs::path& folder, std::string_view of) {
    const std::string prefix = of.empty() ? std::string() : "." + std::string(of) + ".";
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isTemporaryName(name)) continue;
        // ".<of>.<UUID>.tmp" exactly: the UUID and ".tmp" take 40 bytes.
        if (!prefix.empty() && (name.rfind(prefix, 0) != 0 || name.size() != prefix.size() + 40)) continue;
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc)) continue;
        if (fs::remove(it->path(), typeEc)) ++removed;
    }
    return removed;
}

void makePrivateDirectory(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
}

}  // namespace quorilo::library
