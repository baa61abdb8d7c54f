/*
 * Finds and prepares the program's per-user temporary folder and creates uniquely named files in
 * it. The location comes from environment variables tried in a fixed order, and is then created or
 * checked so that it ends up owned by this user and closed to others. File creation takes whatever
 * folder it is given and does not prepare it, so the caller obtains the folder first.
 */
#include "stt/private_temp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace quorilo::stt {

namespace fs = std::filesystem;

std::optional<fs::path> absoluteFolder(const char* variable) {
    const char* value = std::getenv(variable);
    // An empty value is treated like a missing one.
    if (!value || !*value || !fs::path(value).is_absolute()) return std::nullopt;
    return fs::path(value);
}

// A variable that is set but empty is removed too, since absoluteFolder gives none for it.
void ignoreRelativeXdgFolders() {
    for (const char* variable :
         {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        if (std::getenv(variable) && !absoluteFolder(variable)) ::unsetenv(variable);
}

fs::path privateTemporaryLocation() {
    if (const char* over = std::getenv("QUORILO_TMPDIR"); over && *over) return fs::path(over);
    // The base directory rules: a folder named by a relative path is ignored,
    // as if unset (it would name another folder in every working folder).
    if (const auto run = absoluteFolder("XDG_RUNTIME_DIR")) return *run / "quorilo";
    if (const auto cache = absoluteFolder("XDG_CACHE_HOME")) return *cache / "quorilo" / "tmp";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache" / "quorilo" / "tmp";
    // The temporary directory may be shared by several users, so the user id keeps their folders
    // apart, as in /tmp/quorilo-1000.
    return fs::temp_directory_path() / ("quorilo-" + std::to_string(::getuid()));
}

fs::path privateTemporaryDirectory() { return makePrivateFolder(privateTemporaryLocation()); }

fs::path makePrivateFolder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    // The last folder is made with mkdir rather than create_directories, so it has mode 0700 from
    // the start. An existing one is accepted here and judged by the checks below. A parent that
    // could not be made shows up here as a failure too.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot create " + dir.string());
    struct stat st {};
    // lstat does not follow a link at dir, so the directory test below refuses it.
    if (::lstat(dir.c_str(), &st) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot inspect " + dir.string());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        throw std::system_error(EPERM, std::generic_category(), dir.string() + " is not a private folder of this user");
    // Any group or other bit triggers the change: 0755 & 077 is 055, so the folder becomes 0700,
    // while 0700 gives 0 and is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make " + dir.string() + " private");
    return dir;
}

std::string newUUID() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    uint64_t hi = rng(), lo = rng();
    // Sets the version digit, the first of the third group, to 4; the next line sets the top two
    // bits of the fourth group to 10, so it starts with 8, 9, A or B.
    hi = (hi & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;
    lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
    // 32 digits, 4 hyphens and the terminating zero.
    char buf[37];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                  static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0xFFFF),
                  static_cast<unsigned>(lo >> 48), static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
    return buf;
}

fs::path createPrivateFile(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path path = folder / (prefix + newUUID() + suffix);
        // O_EXCL makes the existence check and the creation one step, so a name already taken
        // fails with EEXIST and the loop draws another. Other errors are thrown at once.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    }
    throw std::system_error(EEXIST, std::generic_category(), "cannot create a unique file in " + folder.string());
}

}  // namespace quorilo::stt
