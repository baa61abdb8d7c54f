#include "stt/installed_memory.h"

#include <set>
#include <vector>

namespace quorilo::stt::InstalledMemory {

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// SMBIOS structure types and fields used here (DSP0134).
constexpr uint8_t kPhysicalMemoryArray = 16;
constexpr uint8_t kMemoryDevice = 17;
constexpr uint8_t kEndOfTable = 127;
constexpr uint8_t kUseSystemMemory = 0x03;

uint16_t word(std::string_view s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

uint32_t dword(std::string_view s, size_t at) {
    return static_cast<uint32_t>(word(s, at)) | static_cast<uint32_t>(word(s, at + 2)) << 16;
}

struct Device {
    uint16_t array;
    uint64_t bytes;
};

// A memory device's size in bytes; 0 for an empty slot or an unknown size.
uint64_t deviceBytes(std::string_view formatted) {
    if (formatted.size() < 0x0E) return 0;
    const uint16_t size = word(formatted, 0x0C);
    if (size == 0 || size == 0xFFFF) return 0;
    if (size == 0x7FFF) {
        // Too large for the short field: the extended size, in MiB.
        if (formatted.size() < 0x20) return 0;
        return uint64_t{dword(formatted, 0x1C) & 0x7FFFFFFFu} * kMiB;
    }
    if (size & 0x8000) return uint64_t{size & 0x7FFFu} * 1024;  // KiB
    return uint64_t{size} * kMiB;
}

}  // namespace

std::optional<uint64_t> fromSmbiosTable(std::string_view table) {
    std::set<uint16_t> otherArrays;  // arrays of video memory, flash, cache...
    std::vector<Device> devices;
    size_t at = 0;
    while (at + 4 <= table.size()) {
        const auto type = static_cast<uint8_t>(table[at]);
        const auto length = static_cast<uint8_t>(table[at + 1]);
        if (length < 4 || at + length > table.size()) break;  // damaged table: stop at what is whole
        const std::string_view formatted = table.substr(at, length);
        if (type == kPhysicalMemoryArray && length > 0x05 &&
            static_cast<uint8_t>(formatted[0x05]) != kUseSystemMemory)
            otherArrays.insert(word(formatted, 2));
        if (type == kMemoryDevice && length >= 0x0E)
            devices.push_back({word(formatted, 0x04), deviceBytes(formatted)});
        if (type == kEndOfTable) break;
        // The strings follow the formatted part and end with two NULs.
        const size_t strings = table.find(std::string_view("\0\0", 2), at + length);
        if (strings == std::string_view::npos) break;
        at = strings + 2;
    }
    uint64_t total = 0;
    for (const auto& d : devices)
        if (!otherArrays.count(d.array)) total += d.bytes;
    if (total == 0) return std::nullopt;
    return total;
}

uint64_t fromMemTotal(uint64_t memTotalBytes) {
    uint64_t gib = (memTotalBytes + kGiB - 1) / kGiB;
    if (gib > 4 && gib % 2 == 1) ++gib;
    return gib * kGiB;
}

}  // namespace quorilo::stt::InstalledMemory
