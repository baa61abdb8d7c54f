#include "stt/model_store.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace quorilo::stt {

namespace fs = std::filesystem;

fs::path xdgDataHome() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        fs::path p(data);
        // The base-directory rules call relative values invalid.
        if (p.is_absolute()) return p;
    }
    fs::path home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home / ".local" / "share";
}

ModelStore ModelStore::shared() {
    return ModelStore(xdgDataHome() / "BrisvaneSTT" / "Models");
}

namespace {

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Absolute, lexically normal, without a trailing separator.
fs::path normalised(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) abs = p;
    abs = abs.lexically_normal();
    if (!abs.has_filename() && abs.has_parent_path() && abs != abs.root_path()) abs = abs.parent_path();
    return abs;
}

// Component-wise, so "/a/Models2" does not begin with "/a/Models".
bool startsWithComponents(const fs::path& path, const fs::path& prefix) {
    std::vector<fs::path> a, b;
    for (const auto& part : path)
        if (!part.empty()) a.push_back(part);
    for (const auto& part : prefix)
        if (!part.empty()) b.push_back(part);
    return b.size() <= a.size() && std::equal(b.begin(), b.end(), a.begin());
}

}  // namespace

fs::path ModelStore::directory(const std::string& name) const {
    if (!isPlainName(name))
        throw fs::filesystem_error("model store: not a plain folder name", root_ / name,
                                   std::make_error_code(std::errc::invalid_argument));
    fs::path dir = root_ / name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(dir, ec))) return dir;
    fs::create_directories(dir, ec);
    // Another caller may have made it meanwhile; only a folder that still is not there is a failure.
    if (ec && !fs::is_directory(dir))
        throw fs::filesystem_error("model store: cannot create folder", dir, ec);
    static constexpr char kValue[] = "true";
    (void)::setxattr(dir.c_str(), "user.xdg.robots.backup", kValue, sizeof kValue - 1, 0);
    return dir;
}

int64_t ModelStore::sizeOnDisk(const fs::path& path) const {
    std::error_code ec;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
    if (ec) return 0;
    int64_t total = 0;
    for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) continue;
        total += static_cast<int64_t>(st.st_blocks) * 512;
    }
    return total;
}

namespace {

// The path the kernel would act on for `p`, with every link among its parent
// folders and every "." and ".." resolved; the last component stays as it is
// (deleting a link removes only the link). Resolving before normalising
// matters: "link/.." is the link target's parent, not the folder holding the link.
std::optional<fs::path> resolvedItem(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return std::nullopt;
    while (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
    const fs::path name = abs.filename();
    fs::path resolved;
    if (name.empty() || name == "." || name == "..") {
        resolved = fs::weakly_canonical(abs, ec);
    } else {
        resolved = fs::weakly_canonical(abs.parent_path(), ec) / name;
    }
    if (ec) return std::nullopt;
    return resolved;
}

}  // namespace

bool ModelStore::contains(const fs::path& path) const {
    return static_cast<bool>(itemInside(path));
}

std::optional<fs::path> ModelStore::itemInside(const fs::path& path) const {
    // The root named as itself, even when it is a link.
    if (normalised(path) == normalised(root_)) return normalised(root_);
    auto item = resolvedItem(path);
    if (!item) return std::nullopt;
    std::error_code ec;
    fs::path root = fs::weakly_canonical(normalised(root_), ec);
    if (ec || !startsWithComponents(*item, root)) return std::nullopt;
    return item;
}

void ModelStore::remove(const fs::path& path) const {
    auto item = itemInside(path);
    if (!item) return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*item, ec))) return;
    // The resolved path, not the given one, is deleted: the item that was judged.
    fs::remove_all(*item, ec);
    if (ec) throw fs::filesystem_error("model store: cannot remove", path, ec);
}

std::optional<int64_t> ModelStore::availableCapacity() const {
    std::error_code ec;
    fs::path probe = fs::exists(root_, ec) ? root_ : root_.parent_path();
    struct statvfs v {};
    if (probe.empty() || ::statvfs(probe.c_str(), &v) != 0) return std::nullopt;
    return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
}

}  // namespace quorilo::stt
