// Decoding goes through the shared MediaDecoder: every audio stream, whose frames
// a resampler turns into mono float at the requested rate (set up again whenever
// a frame's format changes). The streams are summed sample by sample, each from its
// own start, without normalisation, as a mixing desk would; the mix lasts as long
// as the longest stream. WAV files are written by hand: a 32-bit float WAVE
// header followed by the raw samples in 30-second blocks.
#include "stt/audio_loader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "stt/frame_resampler.h"
#include "stt/media_decoder.h"
#include "stt/private_temp.h"
#include "stt/stt_error.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace quorilo::stt::AudioLoader {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& text) { throw STTError::audioLoadFailed(text); }

int validRate(double rate) {
    if (!std::isfinite(rate) || rate < 1 || rate > std::numeric_limits<int>::max() || rate != std::floor(rate))
        fail("unsupported sample rate");
    return static_cast<int>(rate);
}

// Room for the whole file up front, so the list is not copied while it grows. The
// container's claimed duration is only trusted as far as the file's size makes it
// plausible (64 samples a byte at 16 kHz covers even 2 kbit/s speech codecs) and
// never beyond about an hour; longer files grow the list as they are read.
size_t reservationFor(AVFormatContext* format, int rate) {
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0) return 0;
    const double seconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    double wanted = std::floor(seconds * rate) + 1024;
    constexpr double absoluteCap = double(1 << 26);
    wanted = std::min(wanted, absoluteCap);
    if (format->pb) {
        const int64_t bytes = avio_size(format->pb);
        if (bytes > 0) wanted = std::min(wanted, static_cast<double>(bytes) * 64.0 * rate / 16000.0 + 1024);
    }
    return wanted > 0 ? static_cast<size_t>(wanted) : 0;
}

// A long list is written once from start to end; with huge pages the kernel takes a
// few hundred faults for it instead of one per 4 KiB, which is most of the cost of
// filling it. Only the list's own whole 2 MiB stretches are advised.
void preferHugePages(std::vector<float>& samples) {
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(samples.data());
    const uintptr_t end = begin + samples.capacity() * sizeof(float);
    const uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const uintptr_t last = end & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

class Reader {
public:
    Reader(const fs::path& file, int rate) : media_(open(file)), rate_(rate) {
        AVChannelLayout mono{};
        av_channel_layout_default(&mono, 1);
        for (size_t i = 0; i < media_.trackCount(); ++i)
            tracks_.push_back(Track{std::make_unique<FrameResampler>(AV_SAMPLE_FMT_FLT, rate_, mono), 0});
    }

    std::vector<float> read(const std::stop_token& stop) {
        std::vector<float> samples;
        samples.reserve(reservationFor(media_.format(), rate_));
        preferHugePages(samples);
        try {
            while (auto decoded = media_.next(stop)) {
                const int count = tracks_[decoded->track].resampler->convert(decoded->frame);
                if (count < 0)
                    media_.reject(count);
                else
                    mixIn(samples, tracks_[decoded->track], count);
            }
        } catch (const MediaDecoder::Error& e) {
            fail(e.what());
        }
        for (Track& track : tracks_) mixIn(samples, track, track.resampler->convert(nullptr));
        // Tracks summed can exceed full scale; every reader after this one may
        // count on finite samples within it.
        for (float& v : samples) v = std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f;
        if (samples.empty()) throw STTError::emptyAudio();
        return samples;
    }

private:
    struct Track {
        std::unique_ptr<FrameResampler> resampler;
        size_t mixed = 0;  // samples of this track in the mix so far
    };

    static MediaDecoder open(const fs::path& file) {
        try {
            return MediaDecoder(file, MediaDecoder::Tracks::all);
        } catch (const MediaDecoder::Error& e) {
            if (e.kind() == MediaDecoder::Error::Kind::noAudio) fail("no audio track in " + file.filename().string());
            fail(e.what());
        }
    }

    // Adds the resampler's latest `count` samples to the mix where this track
    // has reached.
    static void mixIn(std::vector<float>& samples, Track& track, int count) {
        if (count <= 0) return;
        const auto* data = reinterpret_cast<const float*>(track.resampler->data());
        const size_t n = static_cast<size_t>(count);
        const size_t overlap = std::min(n, samples.size() - track.mixed);
        for (size_t i = 0; i < overlap; ++i) samples[track.mixed + i] += data[i];
        samples.insert(samples.end(), data + overlap, data + n);
        track.mixed += n;
    }

    MediaDecoder media_;
    int rate_;
    std::vector<Track> tracks_;
};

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
    Reader reader(file, sampleRate);
    return reader.read(stop);
}

fs::path writeWAV(std::span<const float> samples, const fs::path& file, double rate) {
    // A rate the header cannot state, or more data than a RIFF chunk can hold, would
    // give a file that readers misread.
    if (!std::isfinite(rate) || rate < 1 || rate != std::floor(rate) || rate * 4 > 0xFFFFFFFFu) fail("format");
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
        writeAll(fd.get(), reinterpret_cast<const char*>(samples.data() + start), count * sizeof(float), file);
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
