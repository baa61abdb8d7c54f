/*
 * Hands out the data folders, creating each one when it is first asked for. Every accessor goes
 * through a once_flag of its own, and the subfolder accessors ask root() first, so the parent is
 * made before the child.
 */
#include "library/paths.h"

#include <cstdlib>
#include <string>

#include "library/atomic_file.h"
#include "stt/private_temp.h"

namespace quorilo::library {

namespace fs = std::filesystem;

Paths::Paths(fs::path root, fs::path tempBase) : rootPath_(std::move(root)), tempBase_(std::move(tempBase)) {}

fs::path Paths::defaultRoot() {
    if (const auto data = stt::absoluteFolder("XDG_DATA_HOME")) return *data / "Quorilo";
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share" / "Quorilo";
    return fs::current_path() / ".Quorilo";
}

Paths& Paths::shared() {
    // Never deleted, so references to the paths stay valid while other statics are destroyed at
    // exit.
    static Paths* instance = [] {
        fs::path temp;
        try {
            temp = stt::privateTemporaryDirectory();
        } catch (const std::exception&) {
            // No private folder can be had: exports then fail (empty location)
            // instead of falling back to a shared one.
            temp.clear();
        }
        return new Paths(defaultRoot(), temp);
    }();
    return *instance;
}

const fs::path& Paths::make(Location& loc, const fs::path& path) const {
    // A second caller blocks here until the first has set the path and tried to create the folder,
    // so the returned reference is not read half-written.
    std::call_once(loc.once, [&] {
        loc.path = path;
        makePrivateDirectory(path);
    });
    return loc.path;
}

const fs::path& Paths::root() const { return make(root_, rootPath_); }
const fs::path& Paths::audio() const { return make(audio_, root() / "audio"); }
const fs::path& Paths::transcripts() const { return make(transcripts_, root() / "transcripts"); }
const fs::path& Paths::ai() const { return make(ai_, root() / "ai"); }

const fs::path& Paths::exports() const {
    // Doesn't go through make(), because an empty base must leave the path empty and create
    // nothing.
    std::call_once(exports_.once, [&] {
        if (tempBase_.empty()) return;  // no private folder: exports fail
        exports_.path = tempBase_ / "exports";
        makePrivateDirectory(exports_.path);
    });
    return exports_.path;
}

fs::path Paths::transcriptFile(long long id) const { return transcripts() / (std::to_string(id) + ".json"); }
fs::path Paths::aiFile(long long id) const { return ai() / (std::to_string(id) + ".json"); }

}  // namespace quorilo::library
