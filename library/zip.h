#pragma once
// A ZIP archive with every entry stored uncompressed, built in memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorilo::library::Zip {

// CRC-32 as ZIP uses it (reflected, polynomial 0xEDB88320).
uint32_t crc32(std::string_view data);

// The archive of the entries (name, bytes), in order. Throws std::length_error
// for what the format cannot hold (4 GiB sizes, 65,536 entries, long names).
std::string stored(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace quorilo::library::Zip
