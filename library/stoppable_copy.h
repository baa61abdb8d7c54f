#pragma once
// A file copied in chunks of 1 MiB, so that a stop ends a long copy at once
// (an import's, an export's) instead of when the disk is done.
#include <filesystem>
#include <stdexcept>
#include <stop_token>

namespace quorilo::library {

// The source is not a regular file (a pipe, a device, a folder under a file's name).
class NotARegularFile : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Copies `from` to `to` (created, or emptied when it exists). The source is
// opened without waiting and checked to be a regular file before any read.
// Throws NotARegularFile, std::system_error, or stt::CancellationError once
// `stop` is requested; what was written stays for the caller to remove.
void copyFileStoppably(const std::filesystem::path& from, const std::filesystem::path& to,
                       const std::stop_token& stop);

}  // namespace quorilo::library
