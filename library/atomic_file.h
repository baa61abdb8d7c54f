#pragma once
// Whole-file reads and atomic whole-file writes: a reader never meets a
// half-written file, and a failed write leaves the old content in place.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorilo::library {

// Writes bytes to a temporary file beside the target, flushes it to disk and
// renames it over the target. Throws std::system_error on any failure (the
// temporary file is removed). New files get mode 0600: notes are private.
void writeFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// The whole content, or none when the file does not exist. Throws
// std::system_error when it exists but cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& file);

}  // namespace quorilo::library
