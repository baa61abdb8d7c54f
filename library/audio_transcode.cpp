#include "library/audio_transcode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "stt/ffmpeg_error.h"
#include "stt/ffmpeg_log.h"
#include "stt/stt_error.h"

namespace quorilo::library::AudioTranscode {

namespace fs = std::filesystem;

namespace {
void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw stt::CancellationError();
}

struct Input {
    AVFormatContext* format = nullptr;
    int streamIndex = -1;
    AVStream* stream = nullptr;

    explicit Input(const fs::path& file) {
        stt::routeFFmpegLog();
        checkMedia(avformat_open_input(&format, file.c_str(), nullptr, nullptr), "cannot open " + file.filename().string());
        checkMedia(avformat_find_stream_info(format, nullptr), "cannot read " + file.filename().string());
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                streamIndex = static_cast<int>(i);
                stream = format->streams[i];
                break;
            }
        }
        if (!stream) {
            avformat_close_input(&format);
            throw NoAudioError();
        }
    }
    ~Input() { avformat_close_input(&format); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    double durationSeconds() const {
        if (stream->duration > 0) return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        if (format->duration > 0) return static_cast<double>(format->duration) / AV_TIME_BASE;
        return 0;
    }

    // Whether the stated duration can be true for a file of this size. With the
    // codec's bit rate known, the file's average must lie within a factor of
    // four of it (a header claiming far more or far less time than the data
    // holds is damaged, or the file was cut short); without it, audio below
    // 1 kbit/s or above 50 Mbit/s (beyond 8 channels of 192 kHz 32-bit PCM) is
    // no audio any encoder writes.
    bool durationIsPlausible(double seconds) const {
        if (!(seconds > 0) || !std::isfinite(seconds)) return false;
        const int64_t bytes = format->pb ? avio_size(format->pb) : -1;
        if (bytes <= 0) return true;  // nothing to compare with
        const double bitsPerSecond = static_cast<double>(bytes) * 8 / seconds;
        const auto stated = static_cast<double>(stream->codecpar->bit_rate);
        if (stated > 0) return bitsPerSecond >= stated / 4 && bitsPerSecond <= stated * 4;
        return bitsPerSecond >= 1000 && bitsPerSecond <= 50e6;
    }
};

// Decodes the input's audio stream and hands each frame to `sink`.
class Decoder {
public:
    explicit Decoder(Input& in) : in_(in) {
        const AVCodec* codec = avcodec_find_decoder(in.stream->codecpar->codec_id);
        if (!codec) throw NoAudioError();
        ctx_ = avcodec_alloc_context3(codec);
        if (!ctx_) throw MediaError("out of memory");
        checkMedia(avcodec_parameters_to_context(ctx_, in.stream->codecpar), "decoder");
        ctx_->pkt_timebase = in.stream->time_base;
        checkMedia(avcodec_open2(ctx_, codec, nullptr), "decoder");
        if (ctx_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&ctx_->ch_layout, ctx_->ch_layout.nb_channels);
    }
    ~Decoder() { avcodec_free_context(&ctx_); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    AVCodecContext* context() const { return ctx_; }

    template <class Sink>
    void run(const std::stop_token& stop, Sink&& sink) {
        std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
        std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
        // Damaged packets are skipped as the ffmpeg command line skips them; the
        // file fails only when nothing at all decodes.
        int firstSkipped = 0;
        bool decodedAny = false;
        auto skipOrFail = [&](int r, const char* what) {
            if (!stt::isSkippableDecodeError(r)) checkMedia(r, what);
            if (firstSkipped == 0) firstSkipped = r;
        };
        auto receive = [&] {
            for (;;) {
                int r = avcodec_receive_frame(ctx_, frame.get());
                if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
                if (r < 0) return skipOrFail(r, "decoding failed");
                decodedAny = true;
                sink(frame.get());
                av_frame_unref(frame.get());
            }
        };
        for (;;) {
            checkStop(stop);
            int r = av_read_frame(in_.format, pkt.get());
            if (r == AVERROR_EOF) break;
            if (r < 0) {  // the container cannot go on: keep what came before
                skipOrFail(r, "reading failed");
                break;
            }
            if (pkt->stream_index == in_.streamIndex) {
                r = avcodec_send_packet(ctx_, pkt.get());
                av_packet_unref(pkt.get());
                if (r < 0 && r != AVERROR(EAGAIN)) skipOrFail(r, "decoding failed");
                receive();
            } else {
                av_packet_unref(pkt.get());
            }
        }
        if (int r = avcodec_send_packet(ctx_, nullptr); r < 0 && r != AVERROR_EOF) skipOrFail(r, "decoding failed");
        receive();
        if (!decodedAny && firstSkipped != 0) checkMedia(firstSkipped, "decoding failed");
    }

private:
    Input& in_;
    AVCodecContext* ctx_ = nullptr;
};

// Converts decoded frames to interleaved samples of one format and layout.
class Converter {
public:
    Converter(AVCodecContext* dec, AVSampleFormat outFormat, int outRate, const AVChannelLayout& outLayout)
        : outFormat_(outFormat), channels_(outLayout.nb_channels) {
        checkMedia(swr_alloc_set_opts2(&swr_, const_cast<AVChannelLayout*>(&outLayout), outFormat, outRate, &dec->ch_layout, dec->sample_fmt,
                                  dec->sample_rate, 0, nullptr),
              "resampler");
        checkMedia(swr_init(swr_), "resampler");
    }
    ~Converter() { swr_free(&swr_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converted frames of `frame` (nullptr flushes), appended to `out` as raw bytes.
    int convert(const AVFrame* frame, std::vector<uint8_t>& out) {
        const int inCount = frame ? frame->nb_samples : 0;
        const int room = swr_get_out_samples(swr_, inCount);
        if (room <= 0) return 0;
        const int bytesPerFrame = av_get_bytes_per_sample(outFormat_) * channels_;
        out.resize(static_cast<size_t>(room) * bytesPerFrame);
        uint8_t* dst = out.data();
        int n = swr_convert(swr_, &dst, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                            inCount);
        checkMedia(n, "resampling failed");
        out.resize(static_cast<size_t>(n) * bytesPerFrame);
        return n;
    }

private:
    SwrContext* swr_ = nullptr;
    AVSampleFormat outFormat_;
    int channels_;
};

// Removes the output unless the run reached the end.
class PartialFileGuard {
public:
    explicit PartialFileGuard(fs::path p) : path_(std::move(p)) {}
    ~PartialFileGuard() {
        if (!done_) {
            std::error_code ec;
            fs::remove(path_, ec);
        }
    }
    void commit() { done_ = true; }

private:
    fs::path path_;
    bool done_ = false;
};

void remuxAac(Input& in, const fs::path& destination, const std::stop_token& stop) {
    AVFormatContext* out = nullptr;
    checkMedia(avformat_alloc_output_context2(&out, nullptr, "ipod", destination.c_str()), "M4A container");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> outGuard(out, [](AVFormatContext* f) {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    });
    const AVBitStreamFilter* filter = av_bsf_get_by_name("aac_adtstoasc");
    AVBSFContext* bsf = nullptr;
    checkMedia(av_bsf_alloc(filter, &bsf), "bitstream filter");
    std::unique_ptr<AVBSFContext, void (*)(AVBSFContext*)> bsfGuard(bsf, [](AVBSFContext* b) { av_bsf_free(&b); });
    checkMedia(avcodec_parameters_copy(bsf->par_in, in.stream->codecpar), "bitstream filter");
    bsf->time_base_in = in.stream->time_base;
    checkMedia(av_bsf_init(bsf), "bitstream filter");

    AVStream* stream = avformat_new_stream(out, nullptr);
    if (!stream) throw MediaError("out of memory");
    checkMedia(avcodec_parameters_copy(stream->codecpar, bsf->par_out), "M4A stream");
    stream->codecpar->codec_tag = 0;
    stream->time_base = in.stream->time_base;
    checkMedia(avio_open(&out->pb, destination.c_str(), AVIO_FLAG_WRITE), "cannot open output file");
    checkMedia(avformat_write_header(out, nullptr), "M4A header");

    std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    // Like a fresh file, the copy starts where the source's presentation starts;
    // earlier (negative) times such as AAC priming are kept for the edit list.
    const int64_t offset = in.format->start_time == AV_NOPTS_VALUE
                               ? 0
                               : av_rescale_q(in.format->start_time, AV_TIME_BASE_Q, in.stream->time_base);
    auto writeFiltered = [&] {
        for (;;) {
            int r = av_bsf_receive_packet(bsf, pkt.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            checkMedia(r, "bitstream filter");
            if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= offset;
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= offset;
            av_packet_rescale_ts(pkt.get(), in.stream->time_base, stream->time_base);
            pkt->stream_index = 0;
            pkt->pos = -1;
            checkMedia(av_interleaved_write_frame(out, pkt.get()), "M4A write failed");
        }
    };
    for (;;) {
        checkStop(stop);
        int r = av_read_frame(in.format, pkt.get());
        if (r == AVERROR_EOF) break;
        checkMedia(r, "reading failed");
        if (pkt->stream_index != in.streamIndex) {
            av_packet_unref(pkt.get());
            continue;
        }
        checkMedia(av_bsf_send_packet(bsf, pkt.get()), "bitstream filter");
        writeFiltered();
    }
    checkMedia(av_bsf_send_packet(bsf, nullptr), "bitstream filter");
    writeFiltered();
    checkMedia(av_write_trailer(out), "M4A trailer");
    checkMedia(avio_closep(&out->pb), "closing output file");
}

void transcodeToM4A(Input& in, const fs::path& destination, const std::stop_token& stop) {
    Decoder decoder(in);
    AVCodecContext* dec = decoder.context();
    const int channels = std::min(dec->ch_layout.nb_channels, 2);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const int rate = M4AWriter::supportedRate(dec->sample_rate);
    Converter converter(dec, AV_SAMPLE_FMT_FLT, rate, layout);
    M4AWriter writer(destination, rate, channels);
    std::vector<uint8_t> buffer;
    decoder.run(stop, [&](const AVFrame* frame) {
        int n = converter.convert(frame, buffer);
        writer.write(reinterpret_cast<const float*>(buffer.data()), static_cast<size_t>(n));
    });
    int n = converter.convert(nullptr, buffer);
    writer.write(reinterpret_cast<const float*>(buffer.data()), static_cast<size_t>(n));
    writer.finish();
}

void putLE(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string wavHeader(int rate, int channels, uint64_t dataBytes) {
    const uint32_t data = dataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(dataBytes);
    std::string h = "RIFF";
    putLE(h, 36 + data, 4);
    h += "WAVEfmt ";
    putLE(h, 16, 4);
    putLE(h, 1, 2);  // PCM
    putLE(h, static_cast<uint32_t>(channels), 2);
    putLE(h, static_cast<uint32_t>(rate), 4);
    putLE(h, static_cast<uint32_t>(rate * channels * 2), 4);
    putLE(h, static_cast<uint32_t>(channels * 2), 2);
    putLE(h, 16, 2);
    h += "data";
    putLE(h, data, 4);
    return h;
}
}  // namespace

void extractToM4A(const fs::path& source, const fs::path& destination, std::stop_token stop) {
    Input in(source);
    std::error_code ec;
    fs::remove(destination, ec);
    PartialFileGuard guard(destination);
    if (in.stream->codecpar->codec_id == AV_CODEC_ID_AAC) {
        remuxAac(in, destination, stop);
    } else {
        transcodeToM4A(in, destination, stop);
    }
    guard.commit();
}

void toWav(const fs::path& source, const fs::path& destination, std::stop_token stop) {
    Input in(source);
    Decoder decoder(in);
    AVCodecContext* dec = decoder.context();
    const int rate = dec->sample_rate;
    const int channels = dec->ch_layout.nb_channels;
    if (rate <= 0 || channels <= 0) throw MediaError("unsupported audio format");
    Converter converter(dec, AV_SAMPLE_FMT_S16, rate, dec->ch_layout);

    // The container's duration bounds the frame count, so decoder padding at the
    // end never lands in the file. Padding is a fraction of a second: a decoded
    // stream that runs on well past the stated end shows a damaged header, and
    // then every decoded frame is kept.
    const double seconds = in.durationSeconds();
    const uint64_t statedFrames = seconds > 0 ? static_cast<uint64_t>(std::llround(seconds * rate)) : UINT64_MAX;
    const uint64_t paddingFrames = static_cast<uint64_t>(rate) + (statedFrames == UINT64_MAX ? 0 : statedFrames / 100);

    PartialFileGuard guard(destination);
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) throw MediaError("cannot create " + destination.string());
    out << wavHeader(rate, channels, 0);
    constexpr size_t kBlockFrames = 32768;
    const size_t frameBytes = static_cast<size_t>(channels) * 2;
    std::string block;
    block.reserve(kBlockFrames * frameBytes);
    uint64_t written = 0;
    std::vector<uint8_t> buffer;
    auto take = [&](int n) {
        uint64_t keep = static_cast<uint64_t>(n);
        size_t offset = 0;
        while (keep > 0) {
            size_t room = kBlockFrames - block.size() / frameBytes;
            size_t now = static_cast<size_t>(std::min<uint64_t>(keep, room));
            block.append(reinterpret_cast<const char*>(buffer.data()) + offset, now * frameBytes);
            offset += now * frameBytes;
            keep -= now;
            written += now;
            if (block.size() == kBlockFrames * frameBytes) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                block.clear();
            }
        }
    };
    decoder.run(stop, [&](const AVFrame* frame) { take(converter.convert(frame, buffer)); });
    take(converter.convert(nullptr, buffer));
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    const bool padded = written > statedFrames && written - statedFrames <= paddingFrames;
    const uint64_t frames = padded ? statedFrames : written;
    out.seekp(0);
    out << wavHeader(rate, channels, frames * frameBytes);
    out.close();
    if (!out) throw MediaError("write failed: " + destination.string());
    if (padded) {
        std::error_code ec;
        fs::resize_file(destination, 44 + frames * frameBytes, ec);
        if (ec) throw MediaError("write failed: " + destination.string());
    }
    guard.commit();
}

double audioDuration(const fs::path& source, std::stop_token stop) {
    Input in(source);
    const double stated = in.durationSeconds();
    if (in.durationIsPlausible(stated)) return stated;
    // The header cannot be right (or says nothing): the decoded length is.
    Decoder decoder(in);
    int64_t samples = 0;
    int rate = 0;
    decoder.run(stop, [&](const AVFrame* frame) {
        samples += frame->nb_samples;
        rate = frame->sample_rate;
    });
    return rate > 0 ? static_cast<double>(samples) / rate : 0;
}

}  // namespace quorilo::library::AudioTranscode
