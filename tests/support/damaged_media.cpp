#include "support/damaged_media.h"

#include <algorithm>
#include <stdexcept>

#include "support/test_env.h"

namespace quorilo::test {

namespace {
std::string make(const std::filesystem::path& file, const std::string& ffmpegArgs) {
    if (run("ffmpeg -loglevel error -y " + ffmpegArgs + " " + quote(file.string())) != 0)
        throw std::runtime_error("ffmpeg could not make " + file.string());
    return readFile(file);
}
}  // namespace

void writeMp3ClaimingFrames(const std::filesystem::path& file, uint32_t frames) {
    std::string bytes = make(file, "-f lavfi -i sine=d=2 -c:a libmp3lame -b:a 32k -f mp3");
    size_t tag = bytes.find("Info");
    if (tag == std::string::npos) tag = bytes.find("Xing");
    if (tag == std::string::npos || tag + 12 > bytes.size()) throw std::runtime_error("no Xing/Info header");
    for (int i = 0; i < 4; ++i) bytes[tag + 8 + i] = static_cast<char>((frames >> (24 - 8 * i)) & 0xFF);
    writeFile(file, bytes);
}

void writeM4aWithDamagedPackets(const std::filesystem::path& file, size_t count, bool all) {
    std::string bytes = make(file, "-f lavfi -i sine=d=3 -c:a aac -f mp4");
    const size_t mdat = bytes.find("mdat");
    if (mdat < 4 || mdat == std::string::npos) throw std::runtime_error("no media data");
    size_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[mdat - 4 + i]);
    const size_t begin = mdat + 4, end = std::min(bytes.size(), mdat - 4 + size);
    const size_t start = all ? begin : begin + (end - begin) / 2;
    const size_t stop = all ? end : std::min(end, start + count);
    for (size_t i = start; i < stop; ++i) bytes[i] = 0x55;
    writeFile(file, bytes);
}

}  // namespace quorilo::test
