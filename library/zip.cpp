/*
 * Builds a complete ZIP archive in one string, without compression. Each entry's header and data
 * go into the archive while its directory record collects in a second string; the directory and
 * the end record follow once all offsets are known. Sizes are checked on the way, and one that
 * doesn't fit its field throws std::length_error.
 */
#include "library/zip.h"

#include <array>
#include <limits>
#include <stdexcept>

namespace quorilo::library::Zip {

namespace {
// Each slot holds the effect of eight single-bit steps, so crc32() can take a byte at a time.
// Built on first use.
const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// ZIP stores numbers with the low byte first: 0x0800 is written as 00 08.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A plain cast would drop the high bits and give a readable-looking archive with wrong sizes.
uint32_t fits32(size_t n, const char* what) {
    if (n > std::numeric_limits<uint32_t>::max()) throw std::length_error(std::string(what) + " too large for ZIP");
    return static_cast<uint32_t>(n);
}
uint16_t fits16(size_t n, const char* what) {
    if (n > std::numeric_limits<uint16_t>::max()) throw std::length_error(std::string(what) + " too large for ZIP");
    return static_cast<uint16_t>(n);
}

constexpr uint32_t kVersion = 20;
constexpr uint32_t kUtf8Names = 0x0800;
// A DOS date packs years since 1980, month and day: 0, 1 and 1 give (1 << 5) | 1 = 0x21, the
// earliest valid date.
constexpr uint32_t kDos1980 = 0x0021;
}  // namespace

// The register starts with all bits set and is inverted at the end, as ZIP expects; empty data
// gives 0.
uint32_t crc32(std::string_view data) {
    const auto& table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string stored(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string archive, directory;
    const uint16_t count = fits16(entries.size(), "entry count");
    for (const auto& [name, data] : entries) {
        const uint16_t nameLen = fits16(name.size(), "entry name");
        const uint32_t size = fits32(data.size(), "entry");
        // Taken before the header is appended, as the directory must point at the header's start.
        // After a first entry "a.txt" of 3 bytes, the next offset is 30 + 5 + 3 = 38.
        const uint32_t offset = fits32(archive.size(), "archive");
        const uint32_t crc = crc32(data);

        put32(archive, 0x04034b50);
        put16(archive, kVersion);
        put16(archive, kUtf8Names);
        put16(archive, 0);  // stored
        put16(archive, 0);  // 00:00:00
        put16(archive, kDos1980);
        put32(archive, crc);
        // Compressed and uncompressed size, equal because the data is stored as is.
        put32(archive, size);
        put32(archive, size);
        put16(archive, nameLen);
        put16(archive, 0);
        archive += name;
        archive += data;

        put32(directory, 0x02014b50);
        put16(directory, kVersion);
        put16(directory, kVersion);
        put16(directory, kUtf8Names);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, kDos1980);
        put32(directory, crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, nameLen);
        put16(directory, 0);  // extra
        put16(directory, 0);  // comment
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        put32(directory, offset);
        directory += name;
    }
    // Measured before the directory is appended, so it is the directory's own start.
    const uint32_t cdOffset = fits32(archive.size(), "archive");
    const uint32_t cdSize = fits32(directory.size(), "central directory");
    archive += directory;
    fits32(archive.size(), "archive");
    put32(archive, 0x06054b50);
    put16(archive, 0);
    put16(archive, 0);
    // Entries on this disk and in total, the same for a single-part archive. With no entries, the
    // result is just this 22-byte end record.
    put16(archive, count);
    put16(archive, count);
    put32(archive, cdSize);
    put32(archive, cdOffset);
    put16(archive, 0);
    return archive;
}

}  // namespace quorilo::library::Zip
