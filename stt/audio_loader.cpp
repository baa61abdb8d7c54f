// Decoding goes through the shared MediaDecoder and MediaMixdown: every heard
// audio track converted to mono float at the requested rate and mixed from its
// own start, until the last one ends. The list is built in pieces, so that a long
// file never holds its samples twice. WAV files are written by hand: a 32-bit
// float WAVE header followed by the raw samples in 30-second blocks.
#include "stt/audio_loader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "stt/media_decoder.h"
#include "stt/media_mixdown.h"
#include "stt/private_temp.h"
#include "stt/sample_list_builder.h"
#include "stt/stt_error.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace quorilo::stt::AudioLoader {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& text) {
    throw STTError::audioLoadFailed(text);
}

int validRate(double rate) {
    if (!std::isfinite(rate) || rate < 1 || rate > std::numeric_limits<int>::max() ||
        rate != std::floor(rate))
        fail("unsupported sample rate");
    return static_cast<int>(rate);
}

// How many samples the file likely gives: its stated length, trusted only as
// far as its size makes it plausible (64 samples a byte at 16 kHz covers even
// 2 kbit/s speech codecs).
size_t expectedSamples(AVFormatContext* format, int rate) {
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0) return 0;
    double wanted = std::floor(static_cast<double>(format->duration) / AV_TIME_BASE * rate) + 1024;
    if (format->pb) {
        const int64_t bytes = avio_size(format->pb);
        if (bytes > 0) wanted = std::min(wanted, static_cast<double>(bytes) * 64.0 * rate / 16000.0 + 1024);
    }
    return wanted > 0 ? static_cast<size_t>(wanted) : 0;
}

MediaDecoder openMedia(const fs::path& file, const std::stop_token& stop) {
    try {
        return MediaDecoder(file, stop);
    } catch (const MediaDecoder::Error& e) {
        if (e.kind() == MediaDecoder::Error::Kind::noAudio)
            fail("no audio track in " + file.filename().string());
        fail(e.what());
    }
}

std::vector<float> read(const fs::path& file, int rate, const std::stop_token& stop) {
    MediaDecoder media = openMedia(file, stop);
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    MediaMixdown mix(media, AV_SAMPLE_FMT_FLT, rate, mono);
    SampleListBuilder samples(expectedSamples(media.format(), rate));
    try {
        // Finite and within full scale: every reader after this one counts on it.
        while (const size_t count = mix.next())
            samples.append(reinterpret_cast<const float*>(mix.data()), count);
    } catch (const MediaDecoder::Error& e) {
        fail(e.what());
    }
    if (samples.size() == 0) throw STTError::emptyAudio();
    return samples.take();
}

// --- WAV writing -----------------------------------------------------------

static_assert(std::endian::native == std::endian::little, "WAV samples are written in host byte order");

void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// WAVE_FORMAT_IEEE_FLOAT with the fact chunk that non-PCM formats carry.
std::string wavHeader(uint32_t rate, uint32_t sampleCount) {
    const uint32_t dataBytes = sampleCount * 4;
    std::string h;
    h.reserve(58);
    h += "RIFF";
    put32(h, 4 + (8 + 18) + (8 + 4) + (8 + dataBytes));
    h += "WAVE";
    h += "fmt ";
    put32(h, 18);
    put16(h, 3);  // IEEE float
    put16(h, 1);  // channels
    put32(h, rate);
    put32(h, rate * 4);  // bytes per second
    put16(h, 4);         // block align
    put16(h, 32);        // bits per sample
    put16(h, 0);         // no extension
    h += "fact";
    put32(h, 4);
    put32(h, sampleCount);
    h += "data";
    put32(h, dataBytes);
    return h;
}

void writeAll(int fd, const char* bytes, size_t length, const fs::path& file) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

}  // namespace

std::vector<float> loadSamples(const fs::path& file, double rate, std::stop_token stop) {
    const int sampleRate = validRate(rate);
    if (stop.stop_requested()) throw CancellationError();
    return read(file, sampleRate, stop);
}

Stretches loadStretches(const fs::path& file, const std::vector<std::pair<int64_t, int64_t>>& ranges, double rate,
                        std::stop_token stop) {
    const int sampleRate = validRate(rate);
    if (stop.stop_requested()) throw CancellationError();
    MediaDecoder media = openMedia(file, stop);
    AVChannelLayout mono{};
    av_channel_layout_default(&mono, 1);
    MediaMixdown mix(media, AV_SAMPLE_FMT_FLT, sampleRate, mono);
    Stretches out;
    out.parts.resize(ranges.size());
    try {
        // Each piece of the mix is copied where it meets a stretch, and let go.
        while (const size_t count = mix.next()) {
            const auto* samples = reinterpret_cast<const float*>(mix.data());
            const int64_t at = out.total;
            const int64_t end = at + static_cast<int64_t>(count);
            for (size_t i = 0; i < ranges.size(); ++i) {
                const int64_t from = std::max(ranges[i].first, at);
                const int64_t to = std::min(ranges[i].second, end);
                if (from < to) out.parts[i].insert(out.parts[i].end(), samples + (from - at), samples + (to - at));
            }
            out.total = end;
        }
    } catch (const MediaDecoder::Error& e) {
        fail(e.what());
    }
    if (out.total == 0) throw STTError::emptyAudio();
    return out;
}

fs::path writeWAV(std::span<const float> samples, const fs::path& file, double rate) {
    // A rate the header cannot state, or more data than a RIFF chunk can hold, would
    // give a file that readers misread.
    if (!std::isfinite(rate) || rate < 1 || rate != std::floor(rate) || rate * 4 > 0xFFFFFFFFu)
        fail("format");
    constexpr uint64_t maxSamples = (0xFFFFFFFFull - 58) / 4;
    if (samples.size() > maxSamples) fail("format");
    const auto rateHz = static_cast<uint32_t>(rate);

    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + file.string());
    const std::string header = wavHeader(rateHz, static_cast<uint32_t>(samples.size()));
    writeAll(fd.get(), header.data(), header.size(), file);

    // Thirty seconds a block bounds every single write.
    const size_t block = static_cast<size_t>(rate) * 30;
    for (size_t start = 0; start < samples.size(); start += block) {
        const size_t count = std::min(block, samples.size() - start);
        writeAll(fd.get(), reinterpret_cast<const char*>(samples.data() + start), count * sizeof(float),
                 file);
    }
    if (::close(fd.release()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
    return file;
}

fs::path temporaryWAV(std::span<const float> samples) {
    const fs::path file = createPrivateFile(privateTemporaryDirectory(), "bstt-", ".wav");
    try {
        return writeWAV(samples, file, sampleRate);
    } catch (...) {
        // Nobody else knows the name yet, so nobody else can clean it up.
        std::error_code ignored;
        fs::remove(file, ignored);
        throw;
    }
}

}  // namespace quorilo::stt::AudioLoader
