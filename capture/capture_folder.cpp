/*
 * Keeps each recording in its own folder, whose name carries the start time and whose open lock
 * file shows that the recording runs. The kernel drops the lock when the process dies, so
 * leftovers() needs no cleanup by the dead run. A small mark file links a folder to the note
 * already made from it.
 */
#include "capture/capture_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <system_error>

namespace quorilo::capture {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "capture_";
constexpr const char* kLockFile = ".recording";
constexpr const char* kSavedFile = ".saved";

[[noreturn]] void raise(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

}  // namespace

std::unique_ptr<CaptureFolder> CaptureFolder::create(const fs::path& root, library::Date start) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) throw std::system_error(ec, "cannot make the capture folder");
    // The root may predate this run with looser modes; it holds recordings.
    if (::chmod(root.c_str(), 0700) != 0) raise("cannot make the capture folder private");
    // For a start of 1700000000000 ms the template is capture_1700000000000_XXXXXX; mkdtemp
    // replaces the X's in place and makes the folder with mode 0700.
    std::string name = (root / (kPrefix + std::to_string(library::msSince1970(start)) + "_XXXXXX")).string();
    if (!::mkdtemp(name.data())) raise("cannot make the capture folder");
    fs::path path(name);
    const int lock = ::open((path / kLockFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        // Closing and removing can overwrite errno, which raise() reports.
        const int saved = errno;
        if (lock >= 0) ::close(lock);
        fs::remove_all(path, ec);
        errno = saved;
        raise("cannot lock the capture folder");
    }
    return std::unique_ptr<CaptureFolder>(new CaptureFolder(std::move(path), lock));
}

CaptureFolder::~CaptureFolder() {
    // Closing releases the lock but keeps the files, so a folder not removed counts as a leftover
    // from here on.
    if (lock_ >= 0) ::close(lock_);
}

void CaptureFolder::remove() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::optional<library::Date> CaptureFolder::startOf(const fs::path& folder) {
    const std::string name = folder.filename().string();
    if (!name.starts_with(kPrefix)) return std::nullopt;
    const char* begin = name.data() + std::char_traits<char>::length(kPrefix);
    const char* end = name.data() + name.size();
    int64_t ms = 0;
    auto [ptr, ec] = std::from_chars(begin, end, ms);
    // Takes capture_1700000000000_ab12CD as 1700000000000; refuses capture_12x, a missing or
    // negative number and one too large for 64 bits.
    if (ec != std::errc() || ptr == begin || (ptr != end && *ptr != '_') || ms < 0) return std::nullopt;
    return library::dateFromMs(ms);
}

std::vector<fs::path> CaptureFolder::leftovers(const fs::path& root) {
    std::vector<std::pair<library::Date, fs::path>> found;
    std::error_code ec;
    // A missing root gives an empty range, hence no leftovers.
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        const auto start = startOf(entry.path());
        if (!start) continue;
        // A folder whose lock someone holds belongs to a recording that runs.
        const int fd = ::open((entry.path() / kLockFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            // flock belongs to the open file, so this probe also fails against a lock held by this
            // same process. A folder without a lock file counts as a leftover.
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            if (held) continue;
        }
        found.emplace_back(*start, entry.path());
    }
    // Orders by start time, then by path for equal times.
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    for (auto& [_, path] : found) out.push_back(std::move(path));
    return out;
}

void CaptureFolder::markSaved(const fs::path& folder, int64_t id) {
    // Written whole under another name and then renamed: a half-written mark is never read.
    const fs::path part = folder / (std::string(kSavedFile) + ".part");
    {
        std::ofstream out(part, std::ios::trunc);
        out << id;
        // A failed open or write ends here, leaving any earlier mark as it was.
        if (!out.flush()) return;
    }
    std::error_code ec;
    fs::rename(part, folder / kSavedFile, ec);
}

std::optional<int64_t> CaptureFolder::savedAs(const fs::path& folder) {
    std::ifstream in(folder / kSavedFile);
    int64_t id = 0;
    // A missing or unreadable mark means not saved.
    if (!(in >> id)) return std::nullopt;
    return id;
}

}  // namespace quorilo::capture
