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
#include <optional>
#include <string>
#include <vector>

#include "stt/ffmpeg_error.h"
#include "stt/ffmpeg_log.h"
#include "stt/frame_resampler.h"
#include "stt/media_decoder.h"
#include "stt/stt_error.h"

namespace quorilo::library::AudioTranscode {

namespace fs = std::filesystem;

namespace {
void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw stt::CancellationError();
}

// The first audio track of a file whose decoder opens, read through the
// program's shared decoder.
struct Input {
    fs::path file;
    stt::MediaDecoder media;
    AVFormatContext* format;
    AVStream* stream;
    int streamIndex;

    explicit Input(const fs::path& f)
        : file(f), media(openFirstTrack(f)), format(media.format()), stream(media.stream(0)),
          streamIndex(stream->index) {}
};

// Decodes the input's audio stream and hands each frame to `sink`, which
// returns a negative FFmpeg error for a frame it cannot take.
class Decoder {
public:
    explicit Decoder(Input& in) : in_(in) {}

    AVCodecContext* context() const { return in_.media.codec(0); }

    template <class Sink>
    void run(const std::stop_token& stop, Sink&& sink, const Progress& progress = {}) {
        double seconds = 0;
        try {
            while (auto decoded = in_.media.next(stop)) {
                const AVFrame* frame = decoded->frame;
                if (frame->sample_rate > 0) seconds += static_cast<double>(frame->nb_samples) / frame->sample_rate;
                if (int r = sink(decoded->frame); r < 0) in_.media.reject(r);
                if (progress) progress(seconds);
            }
        } catch (const stt::MediaDecoder::Error& e) {
            throwMediaError(e, in_.file);
        }
    }

private:
    Input& in_;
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

// Thrown by the copy for a stream one M4A track cannot carry as it is: its AAC
// configuration changes (a track has one), or its timestamps do not count
// samples (a damaged time scale, under which the copy would play nothing).
// Such a stream is decoded and encoded again.
class NotCopyable : public MediaError {
public:
    using MediaError::MediaError;
};

// What every copied AAC packet must share with the first: the profile, sample
// rate and channels its ADTS header states, and the configuration a container
// hands over along with a packet (new extradata, as at a change of sample
// description). A packet that states neither is read under the last one. And
// no packet may last twice as long as the longest AAC frame (2,048 samples,
// with SBR), whatever rounding its time base adds.
class CopyCheck {
public:
    explicit CopyCheck(const AVStream& stream)
        : timeBase_(stream.time_base), rate_(std::max(stream.codecpar->sample_rate, 1)) {}

    // Throws NotCopyable when `pkt` cannot be copied under the first packet's terms.
    void check(const AVPacket& pkt) {
        size_t size = 0;
        if (const uint8_t* extra = av_packet_get_side_data(&pkt, AV_PKT_DATA_NEW_EXTRADATA, &size); extra && size > 0)
            same(extradata_, std::string(reinterpret_cast<const char*>(extra), size));
        const uint8_t* d = pkt.data;
        if (pkt.size >= 7 && d[0] == 0xFF && (d[1] & 0xF6) == 0xF0) {
            const int profile = d[2] >> 6, rateIndex = (d[2] >> 2) & 0x0F, channels = ((d[2] & 0x01) << 2) | (d[3] >> 6);
            same(adts_, std::string{static_cast<char>(profile), static_cast<char>(rateIndex), static_cast<char>(channels)});
        }
        constexpr int64_t kLongestFrame = 2048;
        if (pkt.duration > 0 && av_rescale_q(pkt.duration, timeBase_, AVRational{1, rate_}) > 2 * kLongestFrame)
            throw NotCopyable("AAC packets last longer than a frame");
    }

private:
    static void same(std::optional<std::string>& first, std::string now) {
        if (!first) first = std::move(now);
        else if (*first != now) throw NotCopyable("AAC configuration changes within the stream");
    }
    AVRational timeBase_;
    int rate_;
    std::optional<std::string> adts_, extradata_;
};

void remuxAac(Input& in, const fs::path& destination, const std::stop_token& stop, const Progress& progress) {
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
    // Lengths in the sample rate's own time scale, not rounded to milliseconds.
    AVDictionary* muxerOptions = nullptr;
    if (stream->codecpar->sample_rate > 0)
        av_dict_set_int(&muxerOptions, "movie_timescale", stream->codecpar->sample_rate, 0);
    const int headerResult = avformat_write_header(out, &muxerOptions);
    av_dict_free(&muxerOptions);
    checkMedia(headerResult, "M4A header");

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
    CopyCheck copyable(*in.stream);
    for (;;) {
        checkStop(stop);
        int r = av_read_frame(in.format, pkt.get());
        if (r == AVERROR_EOF) break;
        checkMedia(r, "reading failed");
        if (pkt->stream_index != in.streamIndex) {
            av_packet_unref(pkt.get());
            continue;
        }
        copyable.check(*pkt);
        if (progress && pkt->pts != AV_NOPTS_VALUE)
            progress(static_cast<double>(pkt->pts - offset) * av_q2d(in.stream->time_base));
        checkMedia(av_bsf_send_packet(bsf, pkt.get()), "bitstream filter");
        writeFiltered();
    }
    checkMedia(av_bsf_send_packet(bsf, nullptr), "bitstream filter");
    writeFiltered();
    checkMedia(av_write_trailer(out), "M4A trailer");
    checkMedia(avio_closep(&out->pb), "closing output file");
}

void transcodeToM4A(Input& in, const fs::path& destination, const std::stop_token& stop, const Progress& progress) {
    Decoder decoder(in);
    AVCodecContext* dec = decoder.context();
    const int channels = std::min(dec->ch_layout.nb_channels, 2);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const int rate = M4AWriter::supportedRate(dec->sample_rate);
    stt::FrameResampler resampler(AV_SAMPLE_FMT_FLT, rate, layout);
    M4AWriter writer(destination, rate, channels);
    auto take = [&](int n) {
        if (n > 0) writer.write(reinterpret_cast<const float*>(resampler.data()), static_cast<size_t>(n));
        return std::min(n, 0);
    };
    decoder.run(stop, [&](AVFrame* frame) { return take(resampler.convert(frame)); }, progress);
    take(resampler.convert(nullptr));
    writer.finish();
}

void putLE(std::string& s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The 16-bit PCM format a WAV header can state: the byte rate is a 32-bit
// field and the bytes of one frame a 16-bit one.
void requireWavFormat(int rate, int channels) {
    const auto frameBytes = static_cast<uint64_t>(channels) * 2;
    if (rate <= 0 || channels <= 0 || frameBytes > 0xFFFF || static_cast<uint64_t>(rate) * frameBytes > 0xFFFFFFFFu)
        throw MediaError("a WAV file cannot hold audio at " + std::to_string(rate) + " Hz in " +
                         std::to_string(channels) + " channels");
}

// For a format requireWavFormat() accepted.
std::string wavHeader(int rate, int channels, uint64_t dataBytes) {
    const uint32_t data = dataBytes > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36 : static_cast<uint32_t>(dataBytes);
    std::string h = "RIFF";
    putLE(h, 36 + data, 4);
    h += "WAVEfmt ";
    putLE(h, 16, 4);
    putLE(h, 1, 2);  // PCM
    putLE(h, static_cast<uint32_t>(channels), 2);
    putLE(h, static_cast<uint32_t>(rate), 4);
    const auto frameBytes = static_cast<uint64_t>(channels) * 2;
    putLE(h, static_cast<uint32_t>(static_cast<uint64_t>(rate) * frameBytes), 4);
    putLE(h, static_cast<uint32_t>(frameBytes), 2);
    putLE(h, 16, 2);
    h += "data";
    putLE(h, data, 4);
    return h;
}
}  // namespace

void extractToM4A(const fs::path& source, const fs::path& destination, std::stop_token stop,
                  const Progress& progress) {
    Input in(source);
    std::error_code ec;
    fs::remove(destination, ec);
    PartialFileGuard guard(destination);
    if (in.stream->codecpar->codec_id != AV_CODEC_ID_AAC) {
        transcodeToM4A(in, destination, stop, progress);
    } else {
        try {
            remuxAac(in, destination, stop, progress);
        } catch (const MediaError&) {
            // A packet the copy cannot take (a damaged header, a broken
            // timeline, another configuration): decoding skips what does not
            // decode, converts what changes and keeps the rest.
            fs::remove(destination, ec);
            Input again(source);
            transcodeToM4A(again, destination, stop, progress);
        }
    }
    guard.commit();
}

void toWav(const fs::path& source, const fs::path& destination, std::stop_token stop, const Progress& progress) {
    Input in(source);
    Decoder decoder(in);
    AVCodecContext* dec = decoder.context();
    const int rate = dec->sample_rate;
    const int channels = dec->ch_layout.nb_channels;
    requireWavFormat(rate, channels);
    // Frames of another rate or channel count are converted to the first's.
    stt::FrameResampler resampler(AV_SAMPLE_FMT_S16, rate, dec->ch_layout);

    PartialFileGuard guard(destination);
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) throw MediaError("cannot create " + destination.string());
    out << wavHeader(rate, channels, 0);
    constexpr size_t kBlockFrames = 32768;
    const size_t frameBytes = static_cast<size_t>(channels) * 2;
    std::string block;
    block.reserve(kBlockFrames * frameBytes);
    uint64_t written = 0;
    auto take = [&](int n) {
        if (n < 0) return n;
        const uint8_t* buffer = resampler.data();
        uint64_t keep = static_cast<uint64_t>(n);
        size_t offset = 0;
        while (keep > 0) {
            size_t room = kBlockFrames - block.size() / frameBytes;
            size_t now = static_cast<size_t>(std::min<uint64_t>(keep, room));
            block.append(reinterpret_cast<const char*>(buffer) + offset, now * frameBytes);
            offset += now * frameBytes;
            keep -= now;
            written += now;
            if (block.size() == kBlockFrames * frameBytes) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                block.clear();
            }
        }
        return 0;
    };
    decoder.run(stop, [&](AVFrame* frame) { return take(resampler.convert(frame)); }, progress);
    take(resampler.convert(nullptr));
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    const uint64_t frames = written;
    out.seekp(0);
    out << wavHeader(rate, channels, frames * frameBytes);
    out.close();
    if (!out) throw MediaError("write failed: " + destination.string());
    guard.commit();
}

double audioDuration(const fs::path& source, std::stop_token stop) {
    // Headers of damaged, cut or joined files say anything; the audio that
    // decodes is the length (counting it is cheap next to an import).
    Input in(source);
    Decoder decoder(in);
    double seconds = 0;
    decoder.run(stop, [&](const AVFrame* frame) {
        seconds += static_cast<double>(frame->nb_samples) / frame->sample_rate;
        return 0;
    });
    return seconds;
}

stt::MediaDecoder openFirstTrack(const fs::path& file) {
    try {
        return stt::MediaDecoder(file, stt::MediaDecoder::Tracks::first);
    } catch (const stt::MediaDecoder::Error& e) {
        throwMediaError(e, file);
    }
}

void throwMediaError(const stt::MediaDecoder::Error& error, const fs::path& file) {
    using Kind = stt::MediaDecoder::Error::Kind;
    switch (error.kind()) {
        case Kind::open:
            throw MediaError("cannot open " + file.filename().string() + ": " + error.what());
        case Kind::probe:
            throw MediaError("cannot read " + file.filename().string() + ": " + error.what());
        case Kind::noAudio:
        case Kind::noDecoder:
            throw NoAudioError();
        case Kind::refused:
            throw MediaError(std::string("decoder: ") + error.what());
        case Kind::decoding:
            break;
    }
    throw MediaError(std::string("decoding failed: ") + error.what());
}

}  // namespace quorilo::library::AudioTranscode
