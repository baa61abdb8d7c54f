#pragma once
// The program's private per-user temporary folder: $XDG_RUNTIME_DIR/quorilo, else
// $XDG_CACHE_HOME/quorilo/tmp (~/.cache/quorilo/tmp), created with mode 0700.
// A variable that names no absolute path counts as unset.
// QUORILO_TMPDIR overrides the location (tests).
#include <filesystem>
#include <optional>

namespace quorilo::stt {

// The folder an XDG variable names when it is an absolute path; none otherwise.
std::optional<std::filesystem::path> absoluteFolder(const char* variable);

// Unsets every XDG folder variable that names no absolute path, so that the
// libraries of the process (Qt among them) ignore it as this program does.
// Called first thing in main, before any thread reads the environment.
void ignoreRelativeXdgFolders();

// Creates the folder when missing and refuses one that is not ours or is open to others.
std::filesystem::path privateTemporaryDirectory();
// Where privateTemporaryDirectory() is, without making it.
std::filesystem::path privateTemporaryLocation();

// Makes `dir` (with missing parents) when missing and returns it once it is a
// folder of this user's, itself no link, open to nobody else (made 0700 when
// it was open); throws std::system_error otherwise.
std::filesystem::path makePrivateFolder(const std::filesystem::path& dir);

// Creates a new file exclusively (O_EXCL) with mode 0600 and returns its path.
// The name is prefix + a random UUID + suffix.
std::filesystem::path createPrivateFile(const std::filesystem::path& folder, const std::string& prefix,
                                        const std::string& suffix);

// A random (version 4) UUID in upper-case canonical form.
std::string newUUID();

}  // namespace quorilo::stt
