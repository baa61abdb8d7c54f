#pragma once
// Whole-file reads and atomic whole-file writes: a reader never meets a
// half-written file, and a failed write leaves the old content in place.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorilo::library {

// The largest stored file the program reads whole.
inline constexpr std::uintmax_t kMaxStoredFileBytes = 256u << 20;

// Something stands at a store path that is not a regular file of a sane size (a
// FIFO, a socket, a device, a folder, a symlink loop, a huge file). It is never read; callers keep it
// aside as they do an undecodable file.
class UnusableFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes bytes to a temporary file beside the target (".<name>.<UUID>.tmp"),
// flushes it to disk, renames it over the target and flushes the folder.
// Throws std::system_error on any failure (the temporary file is removed).
// The file gets mode 0600, whatever it had before: notes are private.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// The whole content, or none when the file does not exist. Throws
// UnusableFileError when the path is not a regular file or is larger than
// maxBytes (opening it never blocks), std::system_error when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file,
                                         std::uintmax_t maxBytes = kMaxStoredFileBytes);

// Removes the temporary files that interrupted writes left in the folder (only
// names of writeFileAtomically's own pattern; with `of`, only those of that one
// file). Returns how many went.
int removeStaleTemporaries(const std::filesystem::path& folder, std::string_view of = {});

// Creates the folder (and missing parents) and makes it 0700, whatever the
// umask. Errors are left for the first write into it to report.
void makePrivateDirectory(const std::filesystem::path& folder);

}  // namespace quorilo::library
