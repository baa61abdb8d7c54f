#pragma once
// A stored file that exists but cannot be decoded is never written over: it is
// moved aside as "<name>.corrupt-<UTC time>" (for example
// "library.json.corrupt-20240501T093000Z") so the user's data can be recovered,
// and the caller starts from an empty state.
#include <filesystem>
#include <string>

#include "library/date.h"

namespace quorilo::library {

// The name the file is moved to; a number is appended when that name is taken.
std::filesystem::path corruptFileName(const std::filesystem::path& file, Date now);

// Moves the file aside (rename, else copy and remove) and returns its new
// location. Throws std::system_error when the content could not be kept aside;
// the caller must then not write over the original.
std::filesystem::path setAsideCorruptFile(const std::filesystem::path& file, Date now);

}  // namespace quorilo::library
