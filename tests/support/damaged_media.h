#pragma once
// Media files with the damage found in the wild: a header whose figures cannot
// be true for the data, and packets the decoder rejects.
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorilo::test {

// A 2-second 32 kbit/s MP3 at `file` whose Xing/Info header claims `frames`
// MPEG frames (3: far shorter than the data; 0x7fffffff: about two years).
void writeMp3ClaimingFrames(const std::filesystem::path& file, uint32_t frames);

// A 3-second AAC .m4a at `file` whose media data is overwritten: `bytes` bytes
// from the middle on (a packet or two the decoder rejects), or all of it when
// `all` is set (nothing decodes; the container stays intact).
void writeM4aWithDamagedPackets(const std::filesystem::path& file, size_t bytes, bool all = false);

}  // namespace quorilo::test
