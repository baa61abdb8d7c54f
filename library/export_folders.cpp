// The exports area's folders: each export's own, gone once the export is done
// with, and everything a run left behind.
#include <system_error>
#include <vector>

#include "library/exporter.h"
#include "library/paths.h"

namespace quorilo::library::Exporter {

namespace fs = std::filesystem;

fs::path partialName(const fs::path& file) {
    // The extension stays last: the muxer names the container by it.
    std::string name = ".";
    name.append(file.stem().string()).append(".part").append(file.extension().string());
    return file.parent_path() / name;
}

void discard(const Paths& paths, const fs::path& file) {
    const fs::path& area = paths.exports();
    const fs::path folder = file.parent_path();
    // Only a folder directly in the area: never one that a path of the user's names.
    if (area.empty() || folder.parent_path() != area || folder.filename().empty() || folder.filename() == "..")
        return;
    std::error_code ec;
    fs::remove_all(folder, ec);  // a link is removed, not followed
}

int clearExports(const Paths& paths) {
    const fs::path& area = paths.exports();
    std::error_code ec;
    if (area.empty() || !fs::is_directory(fs::symlink_status(area, ec))) return 0;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(area, ec)) left.push_back(entry.path());
    int removed = 0;
    for (const fs::path& p : left) {
        std::error_code gone;
        if (fs::remove_all(p, gone) > 0) ++removed;
    }
    return removed;
}

}  // namespace quorilo::library::Exporter
