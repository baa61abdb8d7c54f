#pragma once
// The toolkit's one folder for downloaded speech and diarisation models: one
// sub-folder per engine or component, kept out of backups; disk use; removal
// that never reaches outside the folder; free space of its volume.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorilo::stt {

class ModelStore {
  public:
    // A store at any folder; nothing is created.
    explicit ModelStore(std::filesystem::path root) : root_(std::move(root)) {}

    // $XDG_DATA_HOME/BrisvaneSTT/Models ($XDG_DATA_HOME defaults to
    // ~/.local/share). Computed on every call; creates nothing.
    static ModelStore shared();

    const std::filesystem::path& root() const { return root_; }

    // The sub-folder `name` of the root, existing when the call returns. A new
    // folder is marked to be left out of backups (the "user.xdg.robots.backup"
    // extended attribute; failure to set it is ignored). An item already there,
    // even a regular file, is returned untouched. A name that is not one plain
    // path component (empty, ".", "..", holding "/" or NUL) is refused with
    // std::filesystem::filesystem_error, so no name leads outside the store.
    std::filesystem::path directory(const std::string& name) const;

    // Allocated bytes of every regular file below `path` (links and folders
    // count nothing); 0 for a missing folder. Never fails.
    int64_t sizeOnDisk(const std::filesystem::path& path) const;
    int64_t totalSize() const { return sizeOnDisk(root_); }

    // Deletes a file or folder of the store (a folder with its contents). A path
    // outside the root, once ".." and the links of its parent folders are
    // resolved, or a missing item is no error and nothing happens; a link is
    // removed itself, never followed. Deletion errors are thrown.
    void remove(const std::filesystem::path& path) const;
    // Whether `path` lies inside the store (the root itself included).
    bool contains(const std::filesystem::path& path) const;

    // Free bytes of the store's volume for an unprivileged user, probed at the
    // root, or at its parent while the root does not exist; none when neither
    // can be asked.
    std::optional<int64_t> availableCapacity() const;

    bool operator==(const ModelStore&) const = default;

  private:
    std::optional<std::filesystem::path> itemInside(const std::filesystem::path& path) const;

    std::filesystem::path root_;
};

// The XDG data folder from the environment: $XDG_DATA_HOME when it is an
// absolute path, else $HOME/.local/share (the password database's home folder
// when HOME is unset).
std::filesystem::path xdgDataHome();

}  // namespace quorilo::stt
