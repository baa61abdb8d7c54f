/*
 * Encodes interleaved float samples to AAC and stores them in an M4A file through FFmpeg. The
 * constructor sets up muxer, encoder and output and writes the header; write splits samples into
 * planes and queues them in a FIFO, from which encode takes frames for the codec and drain passes
 * the resulting packets to the muxer. finish has to be called to complete the file: it encodes the
 * remainder, flushes the encoder and writes the trailer, none of which destruction does. The
 * long-lived FFmpeg objects sit in State, whose destructor releases whatever has been set up so
 * far.
 */
#include "library/m4a_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <vector>
#include <cstdlib>
#include <string>

#include "stt/ffmpeg_error.h"
#include "stt/ffmpeg_log.h"

namespace quorilo::library {

// FFmpeg reports failure as a negative code, while positive results can be counts, as from
// av_audio_fifo_read, so only values below zero throw.
void checkMedia(int ret, const std::string& what) {
    if (ret < 0) throw MediaError(what + ": " + stt::ffmpegErrorText(ret));
}

namespace {
constexpr std::array<int, 12> kAacRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                           24000, 22050, 16000, 12000, 11025, 8000};
}  // namespace

struct M4AWriter::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Counted in samples, matching the codec time base of 1/sampleRate.
    int64_t nextPts = 0;
    bool headerWritten = false;
    bool finished = false;
    bool fragmented = false;
    // An output opened by us (exclusive create) rather than by FFmpeg.
    int fd = -1;
    AVIOContext* ownIO = nullptr;

    ~State() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (fifo) av_audio_fifo_free(fifo);
        avcodec_free_context(&codec);
        if (format) {
            // Only a context opened by avio_open may go to avio_closep. Our own is released by
            // closeOwn, after the format context that refers to it is gone.
            if (format->pb && !ownIO) avio_closep(&format->pb);
            format->pb = nullptr;
            avformat_free_context(format);
        }
        closeOwn();
    }

    void closeOwn() {
        if (ownIO) {
            // The flush writes through fd, so it must come before the close. The buffer is freed
            // through ownIO because FFmpeg may have replaced the one first passed in.
            avio_flush(ownIO);
            av_freep(&ownIO->buffer);
            avio_context_free(&ownIO);
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    // The file made with O_EXCL (never following or replacing anything there)
    // and handed to the muxer through an I/O context of our own.
    void openExclusive(const std::filesystem::path& file) {
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) checkMedia(AVERROR(errno), "cannot open output file");
        constexpr int kBuffer = 32768;
        // Allocated with av_malloc because FFmpeg may free or reallocate the buffer itself.
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
        if (!buffer) throw MediaError("out of memory");
        ownIO = avio_alloc_context(
            buffer, kBuffer, 1, this, nullptr,
            [](void* opaque, uint8_t* data, int size) -> int {
                auto* s = static_cast<State*>(opaque);
                // write may accept fewer bytes than asked, so the loop goes on until the whole
                // block is out; a call interrupted by a signal is repeated.
                int left = size;
                while (left > 0) {
                    const ssize_t n = ::write(s->fd, data, static_cast<size_t>(left));
                    if (n < 0) {
                        if (errno == EINTR) continue;
                        return AVERROR(errno);
                    }
                    data += n;
                    left -= static_cast<int>(n);
                }
                return size;
            },
            [](void* opaque, int64_t offset, int whence) -> int64_t {
                auto* s = static_cast<State*>(opaque);
                // AVSEEK_SIZE asks for the file size, not for a move, so the position is restored
                // after the jump to the end; otherwise the next write would land in the wrong
                // place.
                if (whence == AVSEEK_SIZE) {
                    const off_t here = ::lseek(s->fd, 0, SEEK_CUR);
                    const off_t end = ::lseek(s->fd, 0, SEEK_END);
                    ::lseek(s->fd, here, SEEK_SET);
                    return end;
                }
                // AVSEEK_FORCE is an FFmpeg flag that lseek does not know, so it is masked out of
                // whence.
                const off_t r = ::lseek(s->fd, offset, whence & ~AVSEEK_FORCE);
                return r < 0 ? AVERROR(errno) : r;
            });
        if (!ownIO) {
            av_free(buffer);
            throw MediaError("out of memory");
        }
        format->pb = ownIO;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    // EAGAIN means the encoder wants more input; AVERROR_EOF is the normal end only after finish
    // has sent the null frame. Timestamps are rescaled because the muxer may have changed the
    // stream's time base while writing the header.
    void drain(bool flush) {
        for (;;) {
            int ret = avcodec_receive_packet(codec, packet);
            if (ret == AVERROR(EAGAIN) || (flush && ret == AVERROR_EOF)) return;
            checkMedia(ret, "AAC encoding failed");
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's data and leaves the packet blank, so it can be
            // reused without an unref.
            checkMedia(av_interleaved_write_frame(format, packet), "M4A write failed");
            // A finished fragment goes to the file at once, not when the buffer fills.
            if (fragmented) avio_flush(format->pb);
        }
    }

    void encode(int frames) {
        frame->nb_samples = frames;
        // The encoder may still hold a reference to the previous frame's buffers; writing into
        // them directly would change audio it has yet to encode.
        checkMedia(av_frame_make_writable(frame), "frame");
        checkMedia(av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), frames), "audio queue");
        frame->pts = nextPts;
        nextPts += frames;
        checkMedia(avcodec_send_frame(codec, frame), "AAC encoding failed");
        drain(false);
    }
};

// Returns the nearest listed rate. The strict comparison keeps the earlier, higher one on a tie:
// 46050 is 1950 away from both 48000 and 44100 and gives 48000.
int M4AWriter::supportedRate(int rate) {
    int best = kAacRates[0];
    for (int r : kAacRates)
        if (std::abs(r - rate) < std::abs(best - rate)) best = r;
    return best;
}

M4AWriter::M4AWriter(const std::filesystem::path& file, int sampleRate, int channels)
    : M4AWriter(file, sampleRate, channels, Options{}) {}

M4AWriter::M4AWriter(const std::filesystem::path& file, int sampleRate, int channels, const Options& options)
    : state_(new State) {
    // The upper limit matches the eight-element plane arrays in write.
    if (channels < 1 || channels > 8) throw MediaError("unsupported channel count");
    // Nothing is resampled here, so only exact rates pass: 44000 is refused, and supportedRate
    // would have suggested 44100 to the caller.
    if (supportedRate(sampleRate) != sampleRate) throw MediaError("unsupported sample rate for AAC");
    State& s = *state_;
    stt::routeFFmpegLog();
    checkMedia(avformat_alloc_output_context2(&s.format, nullptr, "ipod", file.c_str()), "M4A container");
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) throw MediaError("no AAC encoder");
    s.stream = avformat_new_stream(s.format, nullptr);
    s.codec = avcodec_alloc_context3(aac);
    if (!s.stream || !s.codec) throw MediaError("out of memory");
    s.codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    s.codec->sample_rate = sampleRate;
    av_channel_layout_default(&s.codec->ch_layout, channels);
    // The default is 64000 bit/s for mono and 128000 for two or more channels.
    s.codec->bit_rate = options.bitRate > 0 ? options.bitRate : 64000 * std::min(channels, 2);
    s.codec->time_base = AVRational{1, sampleRate};
    // The container keeps the codec configuration in its header. The flag must be set before
    // avcodec_open2, which produces that configuration for the parameters copied to the stream
    // below.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    checkMedia(avcodec_open2(s.codec, aac, nullptr), "AAC encoder");
    checkMedia(avcodec_parameters_from_context(s.stream->codecpar, s.codec), "M4A stream");
    s.stream->time_base = s.codec->time_base;
    if (options.exclusive) s.openExclusive(file);
    else checkMedia(avio_open(&s.format->pb, file.c_str(), AVIO_FLAG_WRITE), "cannot open output file");
    AVDictionary* muxerOptions = nullptr;
    // The edit list that cuts the encoder's priming and padding counts in the
    // movie's time scale: at the default of 1000 a length is rounded to whole
    // milliseconds, so the file would state a few samples less or more than it holds.
    av_dict_set_int(&muxerOptions, "movie_timescale", sampleRate, 0);
    if (options.fragmented) {
        s.fragmented = true;
        // An empty header up front, then self-contained fragments of about one second.
        av_dict_set(&muxerOptions, "movflags", "empty_moov+default_base_moof", 0);
        av_dict_set(&muxerOptions, "frag_duration", "1000000", 0);
    }
    // The result is held back so that the dictionary is freed before checkMedia can throw.
    const int headerResult = avformat_write_header(s.format, &muxerOptions);
    av_dict_free(&muxerOptions);
    checkMedia(headerResult, "M4A header");
    s.headerWritten = true;

    // Allocated after avcodec_open2, which sets frame_size. Four frames is only the starting
    // capacity, as the FIFO grows when more is written.
    s.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, s.codec->frame_size * 4);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.fifo || !s.frame || !s.packet) throw MediaError("out of memory");
    s.frame->format = AV_SAMPLE_FMT_FLTP;
    s.frame->sample_rate = sampleRate;
    checkMedia(av_channel_layout_copy(&s.frame->ch_layout, &s.codec->ch_layout), "layout");
    // Format, channel layout and sample count must be set before av_frame_get_buffer, which
    // derives the buffer sizes from them.
    s.frame->nb_samples = s.codec->frame_size;
    checkMedia(av_frame_get_buffer(s.frame, 0), "frame");
}

M4AWriter::~M4AWriter() = default;

int M4AWriter::sampleRate() const { return state_->codec->sample_rate; }
int M4AWriter::channels() const { return state_->codec->ch_layout.nb_channels; }

void M4AWriter::write(const float* interleaved, size_t frames) {
    State& s = *state_;
    if (s.finished) throw MediaError("M4A writer already finished");
    const int ch = channels();
    const int frameSize = s.codec->frame_size;
    // Deinterleave in bounded chunks into the encoder's planar queue.
    constexpr size_t kChunk = 4096;
    std::array<std::vector<float>, 8> planes;
    for (int c = 0; c < ch; ++c) planes[c].resize(kChunk);
    // 10000 frames go through as 4096, 4096 and 1808. In stereo, frame 5 of the right channel
    // comes from interleaved[11]. Samples that do not fill an encoder frame stay queued for the
    // next write or for finish.
    while (frames > 0) {
        const size_t n = std::min(frames, kChunk);
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c) planes[c][i] = interleaved[i * ch + c];
        std::array<void*, 8> ptrs{};
        for (int c = 0; c < ch; ++c) ptrs[c] = planes[c].data();
        if (av_audio_fifo_write(s.fifo, ptrs.data(), static_cast<int>(n)) < static_cast<int>(n))
            throw MediaError("audio queue full");
        while (av_audio_fifo_size(s.fifo) >= frameSize) s.encode(frameSize);
        interleaved += n * ch;
        frames -= n;
    }
}

void M4AWriter::finish() {
    State& s = *state_;
    if (s.finished) return;
    // Set before the work starts, so after a failure a second finish returns at once and write is
    // refused.
    s.finished = true;
    // A frame shorter than frame_size is accepted only as the last one, so the remainder is sent
    // here and not from write.
    if (int rest = av_audio_fifo_size(s.fifo); rest > 0) s.encode(rest);
    checkMedia(avcodec_send_frame(s.codec, nullptr), "AAC encoding failed");
    s.drain(true);
    checkMedia(av_write_trailer(s.format), "M4A trailer");
    if (s.ownIO) {
        avio_flush(s.ownIO);
        // Read before closeOwn frees the context.
        const int error = s.ownIO->error;
        // closeOwn resets ownIO, after which the State destructor would take a leftover pb for one
        // of FFmpeg's and close freed memory.
        s.format->pb = nullptr;
        const int fd = s.fd;
        // Taking fd out of State leaves the close to this function, which checks its result;
        // closeOwn ignores it.
        s.fd = -1;
        s.closeOwn();
        const int closed = ::close(fd);
        checkMedia(error, "M4A write failed");
        if (closed != 0) checkMedia(AVERROR(errno), "closing output file");
    } else {
        checkMedia(avio_closep(&s.format->pb), "closing output file");
    }
}

}  // namespace quorilo::library
