/*
 * Writes media files with chosen defects or unusual layouts for tests of decoding. The usual path
 * is make, which has ffmpeg encode a short generated clip and returns its bytes; the writer then
 * patches, cuts or joins them in memory and writes them over the same file. The plain WAV and
 * AMR-WB writers compose their bytes without ffmpeg, and two of the multi-track writers keep its
 * output as it is. Patches that depend on a tag or a fixed layout check for it and throw when it
 * is absent, so a different encoder output does not pass as the intended damage.
 */
#include "support/damaged_media.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "support/test_env.h"

namespace quorilo::test {

namespace {
// The output name comes last, so the arguments can hold both inputs and output options. They state
// the container with -f, which makes the result independent of the file's extension.
std::string make(const std::filesystem::path& file, const std::string& ffmpegArgs) {
    if (run("ffmpeg -loglevel error -y " + ffmpegArgs + " " + quote(file.string())) != 0)
        throw std::runtime_error("ffmpeg could not make " + file.string());
    return readFile(file);
}
}  // namespace

void writeMp3ClaimingFrames(const std::filesystem::path& file, uint32_t frames) {
    std::string bytes = make(file, "-f lavfi -i sine=d=2 -c:a libmp3lame -b:a 32k -f mp3");
    // LAME's header frame says "Info" for a constant bit rate and "Xing" for a variable one. Four
    // letters and four flag bytes come before the frame count, hence the offset of 8.
    size_t tag = bytes.find("Info");
    if (tag == std::string::npos) tag = bytes.find("Xing");
    // The npos test must come first, since npos + 12 wraps round to a small number.
    if (tag == std::string::npos || tag + 12 > bytes.size()) throw std::runtime_error("no Xing/Info header");
    // Big-endian: 1000 frames are written as 00 00 03 E8.
    for (int i = 0; i < 4; ++i) bytes[tag + 8 + i] = static_cast<char>((frames >> (24 - 8 * i)) & 0xFF);
    writeFile(file, bytes);
}

void writeCutMp3(const std::filesystem::path& file, double statedSeconds, double keptSeconds) {
    const std::string whole = make(file, "-f lavfi -i sine=f=440:d=" + std::to_string(statedSeconds) +
                                             " -ac 1 -c:a libmp3lame -b:a 32k -f mp3");
    // At a constant bit rate bytes are proportional to time, so keeping 4 of 10 seconds keeps 40
    // percent of the file. The header at the front survives and still states the full length.
    writeFile(file, whole.substr(0, static_cast<size_t>(double(whole.size()) * keptSeconds / statedSeconds)));
}

// Overwrites coded audio inside the mdat box and leaves the boxes that describe it intact, so the
// container still parses. With all set, count is ignored and the whole payload is filled;
// otherwise count bytes from its middle on, or fewer where the payload ends.
void writeM4aWithDamagedPackets(const std::filesystem::path& file, size_t count, bool all, char fill) {
    std::string bytes = make(file, "-f lavfi -i sine=d=3 -c:a aac -f mp4");
    const size_t mdat = bytes.find("mdat");
    // The box size stands in the four bytes before the type, so a match closer to the start cannot
    // be a box.
    if (mdat < 4 || mdat == std::string::npos) throw std::runtime_error("no media data");
    size_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(bytes[mdat - 4 + i]);
    // The size counts from the size field itself. With the type at 40 and a size of 1008, the box
    // runs from 36 to 1044 and its payload starts at 44.
    const size_t begin = mdat + 4, end = std::min(bytes.size(), mdat - 4 + size);
    const size_t start = all ? begin : begin + (end - begin) / 2;
    const size_t stop = all ? end : std::min(end, start + count);
    for (size_t i = start; i < stop; ++i) bytes[i] = fill;
    writeFile(file, bytes);
}

// Both clips are made at the same path, so the first is held in memory while the second replaces
// it. Joined, the second clip's own header frame lies in the middle of the stream.
void writeJoinedMp3(const std::filesystem::path& file, const std::string& first, const std::string& second) {
    const std::string a = make(file, "-f lavfi -i sine=f=440:d=3 -c:a libmp3lame -f mp3 " + first);
    const std::string b = make(file, "-f lavfi -i sine=f=440:d=3 -c:a libmp3lame -f mp3 " + second);
    writeFile(file, a + b);
}

// Each ADTS frame carries its own rate and channel count, so plain joining gives one stream that
// changes from 44100 Hz mono to 48000 Hz stereo after about three seconds.
void writeAacChangingConfiguration(const std::filesystem::path& file, bool transportStream) {
    const std::string a = make(file, "-f lavfi -i sine=f=440:d=3 -ar 44100 -ac 1 -c:a aac -f adts");
    const std::string b = make(file, "-f lavfi -i sine=f=330:d=3 -ar 48000 -ac 2 -c:a aac -f adts");
    writeFile(file, a + b);
    if (!transportStream) return;
    // ffmpeg cannot write over the file it is reading, so the repackaged stream goes beside it and
    // is then renamed. Copying the codec data keeps the change of configuration.
    const auto ts = file.string() + ".ts";
    if (run("ffmpeg -loglevel error -y -i " + quote(file.string()) + " -c copy -f mpegts " + quote(ts)) != 0)
        throw std::runtime_error("ffmpeg could not make " + ts);
    std::filesystem::rename(ts, file);
}

void writeM4aWithTimeScale(const std::filesystem::path& file, uint32_t timeScale) {
    std::string bytes = make(file, "-f lavfi -i sine=d=3 -ar 44100 -c:a aac -f mp4");
    // mdhd (version 0): version and flags, creation and modification times, then the time scale.
    const size_t mdhd = bytes.find("mdhd");
    if (mdhd == std::string::npos || mdhd + 20 > bytes.size()) throw std::runtime_error("no media header");
    // Type, version and flags, and two times of four bytes each put the scale at 16. The duration
    // stays as it was and is counted in these units, so halving the scale doubles the stated
    // length.
    for (int i = 0; i < 4; ++i) bytes[mdhd + 16 + i] = static_cast<char>((timeScale >> (24 - 8 * i)) & 0xFF);
    writeFile(file, bytes);
}

// The header repeats the given rate and channels however unusual they are, and dataBytes bytes of
// data really follow.
void writeWavStating(const std::filesystem::path& file, uint32_t rate, uint16_t channels,
                     uint32_t dataBytes) {
    std::string h;
    // Little-endian, as RIFF requires; bits beyond the given number of bytes are dropped.
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    h += "RIFF";
    // 36 is what follows the size field before the samples: 4 for WAVE, 24 for the fmt chunk and 8
    // for the data chunk's header.
    put(36 + uint64_t{dataBytes}, 4);
    h += "WAVEfmt ";
    put(16, 4);
    put(1, 2);  // PCM
    put(channels, 2);
    put(rate, 4);
    // Computed in 64 bits and held at the field's maximum, so an extreme rate does not wrap to a
    // small one.
    put(std::min<uint64_t>(uint64_t{rate} * channels * 2, 0xFFFFFFFFu), 4);
    put(uint64_t{channels} * 2, 2);
    put(16, 2);
    h += "data";
    put(dataBytes, 4);
    for (uint32_t i = 0; i < dataBytes; ++i) h.push_back(static_cast<char>(i * 7));
    writeFile(file, h);
}

void writeFlacWithDamagedFrameNearTheEnd(const std::filesystem::path& file) {
    std::string bytes = make(file, "-f lavfi -i sine=f=440:d=5 -ar 44100 -c:a flac -f flac");
    // Frames start with the sync code 0xFFF8 (fixed block size).
    std::vector<size_t> frames;
    // Starts after the four-byte "fLaC" marker.
    for (size_t i = 4; i + 1 < bytes.size(); ++i)
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == 0xF8)
            frames.push_back(i);
    if (frames.size() < 8) throw std::runtime_error("too few FLAC frames");
    // Past the frame header: the subframe's coding becomes invalid.
    const size_t start = frames[frames.size() - 4] + 10;
    for (size_t i = start; i < start + 30; ++i) bytes[i] = '\xFF';
    writeFile(file, bytes);
}

void writeMkvWithUndecodableTrack(const std::filesystem::path& file) {
    std::string bytes = make(file,
                             "-f lavfi -i sine=f=440:d=2 -f lavfi -i sine=f=1000:d=3 -map 0:a -map 1:a "
                             "-c:a flac -f matroska");
    const size_t codec = bytes.find("A_FLAC");
    if (codec == std::string::npos) throw std::runtime_error("no FLAC track");
    // The replacement has the same length, so the sizes of the enclosing Matroska elements stay
    // right. Only the first match, the two-second track, changes; the three-second one still
    // decodes.
    bytes.replace(codec, 6, "A_FLAX");
    writeFile(file, bytes);
}

void writeGsmWavNothingDecodes(const std::filesystem::path& file) {
    std::string bytes = make(file, "-f lavfi -i sine=d=4 -ar 8000 -c:a gsm_ms -f wav");
    // The fixed offsets below hold only when the fmt chunk directly follows "WAVE": its contents
    // begin at 20 and the block alignment at 32, low byte first.
    if (bytes.compare(12, 4, "fmt ") != 0) throw std::runtime_error("unexpected WAV layout");
    bytes[32] = 64;  // block alignment: GSM 6.10 in WAV takes 65 bytes a block
    bytes[33] = 0;
    writeFile(file, bytes);
}

void writeMp4WithVideoChunkPastTheEnd(const std::filesystem::path& file) {
    std::string bytes = make(file,
                             "-f lavfi -i testsrc=size=64x48:rate=5:d=6 -f lavfi -i sine=f=440:d=6 "
                             "-c:v mpeg4 -c:a aac -f mp4");
    // The video track comes first, so its chunk offsets are the first table.
    const size_t table = bytes.find("stco");
    if (table == std::string::npos || table + 12 > bytes.size()) throw std::runtime_error("no chunk offsets");
    uint32_t entries = 0;
    // The entry count lies after the type and four bytes of version and flags, and the offsets
    // begin at 12.
    for (int i = 0; i < 4; ++i) entries = entries << 8 | static_cast<unsigned char>(bytes[table + 8 + i]);
    // Picks an entry a third of the way in, so the chunks before it stay readable: of 9 entries,
    // number 3 at table + 24.
    const size_t entry = table + 12 + 4 * (entries / 3);
    if (entries < 3 || entry + 4 > bytes.size()) throw std::runtime_error("too few chunks");
    // Sets the top byte of a big-endian offset, which then points to 4278190080 or beyond, far
    // past this small file. The audio track keeps its own table.
    bytes[entry] = '\xFF';
    writeFile(file, bytes);
}

void writeFlacWithZeroedRange(const std::filesystem::path& file) {
    std::string bytes = make(file, "-f lavfi -i sine=f=440:d=6 -ar 44100 -c:a flac -f flac");
    // The range is not clamped, so the clip must encode to at least 16000 bytes; keep that in mind
    // when shortening it.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2), 8000, '\0');
    writeFile(file, bytes);
}

void writeSplicedFlac(const std::filesystem::path& file) {
    const std::string bytes = make(file, "-f lavfi -i sine=f=440:d=6 -ar 44100 -c:a flac -f flac");
    // Leaves out the bytes from a third to a half, about one of the six seconds. The cuts ignore
    // frame boundaries, so a frame can be broken at the join.
    writeFile(file, bytes.substr(0, bytes.size() / 3) + bytes.substr(bytes.size() / 2));
}

// Writes a regular tone with matching sizes, unlike the byte pattern of writeWavStating. The data
// size is computed in 32 bits, so frames * channels * 2 must stay below 4 GiB.
void writePcmWav(const std::filesystem::path& file, uint32_t rate, uint16_t channels, uint32_t frames) {
    auto put = [](std::string& out, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint32_t dataBytes = frames * channels * 2;
    std::string wav = "RIFF";
    put(wav, 36 + dataBytes, 4);
    wav += "WAVEfmt ";
    put(wav, 16, 4);
    put(wav, 1, 2);  // PCM
    put(wav, channels, 2);
    put(wav, rate, 4);
    put(wav, static_cast<uint32_t>(uint64_t(rate) * channels * 2), 4);  // as a careless writer wraps it
    put(wav, channels * 2u, 2);
    put(wav, 16, 2);
    wav += "data";
    put(wav, dataBytes, 4);
    for (uint32_t i = 0; i < frames; ++i) {
        // One cycle takes 16 frames, so the pitch follows the rate: 16000 Hz gives a tone of 1000
        // Hz, at about half of full scale. The unsigned cast keeps the two's complement bits for
        // put.
        const auto v =
            static_cast<uint16_t>(static_cast<int16_t>(std::lround(16000 * std::sin(i * M_PI / 8))));
        // Every channel gets the same sample, interleaved frame by frame.
        for (uint16_t c = 0; c < channels; ++c) put(wav, v, 2);
    }
    writeFile(file, wav);
}

// Nothing is patched: a reader that takes only the first track gets silence, while the tone is in
// the second.
void writeTwoTracksFirstSilent(const std::filesystem::path& file) {
    make(
        file,
        "-f lavfi -i anullsrc=r=44100:cl=mono:d=3 -f lavfi -i sine=f=330:d=3 -map 0:a -map 1:a -c:a aac -t 3 "
        "-f mp4");
}

// Pitch and length differ between the tracks, so a test can tell which were read. The longest is
// the second, neither first nor last.
void writeThreeTracksMkv(const std::filesystem::path& file) {
    make(file,
         "-f lavfi -i sine=f=220:d=2 -f lavfi -i sine=f=330:d=3.5 -f lavfi -i sine=f=550:d=2.7 "
         "-map 0:a -map 1:a -map 2:a -c:a flac -f matroska");
}

void writeTwoAacTracksFirstDamaged(const std::filesystem::path& file, FirstTrackDamage damage) {
    std::string bytes = make(file,
                             "-f lavfi -i sine=f=220:d=3 -f lavfi -i sine=f=330:d=3 -map 0:a -map 1:a "
                             "-c:a aac -f mp4");
    // The first track's tables come first.
    const size_t table = bytes.find(damage == FirstTrackDamage::samplesOfOneByte ? "stsz" : "stco");
    if (table == std::string::npos || table + 16 > bytes.size()) throw std::runtime_error("no sample table");
    if (damage == FirstTrackDamage::samplesOfOneByte) {
        // A size other than zero here applies to every sample, so readers ignore the listed sizes.
        // The length 4 is needed because the text begins with zero bytes.
        bytes.replace(table + 8, 4, std::string("\0\0\0\1", 4));  // one constant sample size
    } else {
        uint32_t entries = 0;
        for (int i = 0; i < 4; ++i) entries = entries << 8 | static_cast<unsigned char>(bytes[table + 8 + i]);
        const size_t entry = table + 12 + 4 * (entries / 3);
        if (entries < 3 || entry + 4 > bytes.size()) throw std::runtime_error("too few chunks");
        // Flips one bit of the top byte, which in a file this small moves the chunk 1 GiB further
        // on.
        bytes[entry] = static_cast<char>(bytes[entry] ^ 0x40);
    }
    writeFile(file, bytes);
}

void writeMkvToneStating(const std::filesystem::path& file, double seconds, double statedMs) {
    std::string bytes = make(
        file, "-f lavfi -i sine=f=440:d=" + std::to_string(seconds) + " -ar 48000 -c:a flac -f matroska");
    // Duration: element 0x4489, an 8-byte big-endian float of milliseconds.
    const size_t duration = bytes.find("\x44\x89\x88");
    if (duration == std::string::npos || duration + 11 > bytes.size())
        throw std::runtime_error("no Duration");
    uint64_t bits = 0;
    // Copies the double's bit pattern; the shifts below then put the high byte first on any
    // machine. 5000 ms becomes 40 B3 88 and five zero bytes.
    std::memcpy(&bits, &statedMs, sizeof bits);
    for (int i = 0; i < 8; ++i) bytes[duration + 3 + i] = static_cast<char>(bits >> (56 - 8 * i));
    writeFile(file, bytes);
}

void writeAmrWbWithRepeatedTail(const std::filesystem::path& file) {
    // A fixed seed gives the same bytes in every run.
    std::mt19937 random(7);
    auto frame = [&](int mode, int size) {
        // The frame type sits above the three low bits, and the 4 marks the frame as good: mode 8
        // gives 0x44 and mode 2 gives 0x14. The size includes this byte, so the filling starts at
        // 1.
        std::string f(1, static_cast<char>(mode << 3 | 4));
        for (int i = 1; i < size; ++i) f.push_back(static_cast<char>(random()));
        return f;
    };
    std::string body = "#!AMR-WB\n";
    // At 20 ms a frame, this part lasts 3.04 s.
    for (int i = 0; i < 152; ++i) body += frame(8, 61);  // 23.85 kbit/s
    std::string tail;
    for (int i = 0; i < 9; ++i) tail += frame(2, 33);  // 12.65 kbit/s
    // The same nine frames, 180 ms, stand twice in a row at the end, byte for byte.
    writeFile(file, body + tail + tail);
}

void writeM4aWithFlippedEsds(const std::filesystem::path& file) {
    std::string bytes = make(file, "-f lavfi -i sine=f=330:d=3 -c:a aac -f mp4");
    // The AudioSpecificConfig follows the esds box's descriptors; its first byte
    // holds the object type and the top of the sampling index.
    const size_t esds = bytes.find("esds");
    if (esds == std::string::npos || esds + 40 > bytes.size()) throw std::runtime_error("no esds");
    // 0x05 is the tag of the decoder's own configuration. It and a length written in four bytes
    // put the first configuration byte at 34 + 5 = 39.
    if (static_cast<unsigned char>(bytes[esds + 34]) != 0x05)
        throw std::runtime_error("unexpected esds layout");
    // The flipped bit belongs to the sampling index and leaves the object type alone. For 44100 Hz
    // the index goes from 4 to 0, which states 96000 Hz, and the byte from 0x12 to 0x10.
    bytes[esds + 39] = static_cast<char>(bytes[esds + 39] ^ 0x02);
    writeFile(file, bytes);
}

void writeMkvWithTrackStating768k(const std::filesystem::path& file) {
    std::string bytes = make(file,
                             "-f lavfi -i 'aevalsrc=0.3*sin(2*PI*220*t):s=8000:n=100:d=4' "
                             "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*330*t):s=44100:d=4' "
                             "-map 0:a -map 1:a -c:a:0 pcm_s16le -c:a:1 flac -f matroska");
    // The first track entry's SamplingFrequency (a float of 8 bytes) and Channels.
    double rate = 8000;
    // Builds the search pattern from the rate as Matroska stores it, high byte first. The second
    // track has 44100 Hz, so 8000 picks out the first.
    std::string from(8, '\0');
    for (int i = 0; i < 8; ++i) {
        uint64_t bits;
        std::memcpy(&bits, &rate, 8);
        from[static_cast<size_t>(i)] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
    }
    const size_t at = bytes.find(std::string("\xB5\x88", 2) + from);
    // Element id, a length of 1 and the value 1, for one channel.
    const size_t channels = bytes.find(std::string("\x9F\x81\x01", 3));
    if (at == std::string::npos || channels == std::string::npos) throw std::runtime_error("no track header");
    rate = 768000;
    uint64_t bits;
    std::memcpy(&bits, &rate, 8);
    // Skips the id and length bytes and overwrites the value in place, so no element changes size.
    for (int i = 0; i < 8; ++i) bytes[at + 2 + static_cast<size_t>(i)] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
    bytes[channels + 2] = static_cast<char>(255);
    writeFile(file, bytes);
}

void writeRf64StatingNoData(const std::filesystem::path& file) {
    std::string bytes = make(file, "-f lavfi -i sine=d=1 -rf64 always -f wav");
    const size_t ds64 = bytes.find("ds64");
    if (ds64 == std::string::npos || ds64 + 24 > bytes.size()) throw std::runtime_error("no ds64 chunk");
    // The data size follows the chunk's id, its length and the eight-byte RIFF size: 4 + 4 + 8 =
    // 16. In RF64 the 32-bit size in the data chunk defers to this field, so the file states no
    // data although the samples are there.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(ds64 + 16), 8, '\0');  // after the RIFF size
    writeFile(file, bytes);
}

}  // namespace quorilo::test
