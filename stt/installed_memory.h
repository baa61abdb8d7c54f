#pragma once
// The installed memory of the machine, as the user would name it ("8 GB"). The
// kernel's MemTotal is smaller: firmware, the kernel's own image and an
// integrated GPU take their share before it is counted.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorilo::stt::InstalledMemory {

// The sum of the memory devices of an SMBIOS structure table (the bytes of
// /sys/firmware/dmi/tables/DMI), counting only arrays that hold system memory.
// None when the table lists no device with a known size.
std::optional<uint64_t> fromSmbiosTable(std::string_view table);

// The installed size a MemTotal stands for: whole GiB rounded up, and above
// 4 GiB to an even count, as memory is sold.
uint64_t fromMemTotal(uint64_t memTotalBytes);

}  // namespace quorilo::stt::InstalledMemory
