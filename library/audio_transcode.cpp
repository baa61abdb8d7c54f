#include "library/audio_transcode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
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
#include "stt/media_decoder.h"
#include "stt/media_mixdown.h"
#include "stt/stt_error.h"

namespace quorilo::library::AudioTranscode {

namespace fs = std::filesystem;

namespace {
void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw stt::CancellationError();
}

// Runs the mix of the file's tracks (at `rate`) to its end, handing each piece
// to `sink` and telling `progress` the seconds mixed so far. A file that
// decodes to no sound at all is refused, as the import refuses it: an export
// of nothing is no copy of the note's audio.
template <class Sink>
void mixInto(stt::MediaMixdown& mix, int rate, const fs::path& file, const Progress& progress, Sink&& sink) {
    uint64_t mixed = 0;
    try {
        while (const size_t frames = mix.next()) {
            sink(mix.data(), frames);
            mixed += frames;
            if (progress) progress(static_cast<double>(mixed) / rate);
        }
    } catch (const stt::MediaDecoder::Error& e) {
        throwMediaError(e, file);
    }
    if (mixed == 0) throw MediaError("no sound decodes from " + file.filename().string());
}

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
        if (const uint8_t* extra = av_packet_get_side_data(&pkt, AV_PKT_DATA_NEW_EXTRADATA, &size);
            extra && size > 0)
            same(extradata_, std::string(reinterpret_cast<const char*>(extra), size));
        const uint8_t* d = pkt.data;
        if (pkt.size >= 7 && d[0] == 0xFF && (d[1] & 0xF6) == 0xF0) {
            const int profile = d[2] >> 6, rateIndex = (d[2] >> 2) & 0x0F,
                      channels = ((d[2] & 0x01) << 2) | (d[3] >> 6);
            same(adts_, std::string{static_cast<char>(profile), static_cast<char>(rateIndex),
                                    static_cast<char>(channels)});
        }
        constexpr int64_t kLongestFrame = 2048;
        if (pkt.duration > 0 &&
            av_rescale_q(pkt.duration, timeBase_, AVRational{1, rate_}) > 2 * kLongestFrame)
            throw NotCopyable("AAC packets last longer than a frame");
    }

  private:
    static void same(std::optional<std::string>& first, std::string now) {
        if (!first)
            first = std::move(now);
        else if (*first != now)
            throw NotCopyable("AAC configuration changes within the stream");
    }
    AVRational timeBase_;
    int rate_;
    std::optional<std::string> adts_, extradata_;
};

// Feeds the copied packets to the track's own decoder until one decodes: a copy
// is kept only of a stream the program itself can read (a damaged configuration
// can make a copy play where the source decodes nothing).
class DecodeCheck {
  public:
    explicit DecodeCheck(AVCodecContext* codec) : codec_(codec), frame_(av_frame_alloc()) {
        if (!frame_) throw MediaError("out of memory");
    }
    void feed(const AVPacket* pkt) {
        if (decodes_) return;
        if (avcodec_send_packet(codec_, pkt) < 0 && pkt) return;
        while (!decodes_ && avcodec_receive_frame(codec_, frame_.get()) >= 0) {
            decodes_ = frame_->nb_samples > 0 && stt::MediaDecoder::plausibleRate(frame_->sample_rate);
            av_frame_unref(frame_.get());
        }
    }
    // After the last packet.
    void requireDecoded() {
        feed(nullptr);
        if (!decodes_) throw NotCopyable("nothing of the AAC stream decodes");
    }

  private:
    AVCodecContext* codec_;
    stt::FramePtr frame_;
    bool decodes_ = false;
};

int interrupted(void* stop) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// Copies the one AAC track of `media` into an M4A file.
void remuxAac(stt::MediaDecoder& media, const fs::path& destination, const std::stop_token& stop,
              const Progress& progress) {
    AVFormatContext* const format = media.format();
    AVStream* const source = media.stream(0);
    AVFormatContext* out = nullptr;
    checkMedia(avformat_alloc_output_context2(&out, nullptr, "ipod", destination.c_str()), "M4A container");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> outGuard(out, [](AVFormatContext* f) {
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    });
    const AVBitStreamFilter* filter = av_bsf_get_by_name("aac_adtstoasc");
    AVBSFContext* bsf = nullptr;
    checkMedia(av_bsf_alloc(filter, &bsf), "bitstream filter");
    std::unique_ptr<AVBSFContext, void (*)(AVBSFContext*)> bsfGuard(bsf,
                                                                    [](AVBSFContext* b) { av_bsf_free(&b); });
    checkMedia(avcodec_parameters_copy(bsf->par_in, source->codecpar), "bitstream filter");
    bsf->time_base_in = source->time_base;
    checkMedia(av_bsf_init(bsf), "bitstream filter");

    AVStream* stream = avformat_new_stream(out, nullptr);
    if (!stream) throw MediaError("out of memory");
    checkMedia(avcodec_parameters_copy(stream->codecpar, bsf->par_out), "M4A stream");
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    const AVIOInterruptCB interrupt{interrupted, const_cast<std::stop_token*>(&stop)};
    checkMedia(avio_open2(&out->pb, destination.c_str(), AVIO_FLAG_WRITE, &interrupt, nullptr),
               "cannot open output file");
    // Lengths in the sample rate's own time scale, not rounded to milliseconds.
    AVDictionary* muxerOptions = nullptr;
    if (stream->codecpar->sample_rate > 0)
        av_dict_set_int(&muxerOptions, "movie_timescale", stream->codecpar->sample_rate, 0);
    const int headerResult = avformat_write_header(out, &muxerOptions);
    av_dict_free(&muxerOptions);
    checkMedia(headerResult, "M4A header");

    std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(),
                                                       [](AVPacket* p) { av_packet_free(&p); });
    // Like a fresh file, the copy starts where the source's presentation starts;
    // earlier (negative) times such as AAC priming are kept for the edit list.
    const int64_t offset = format->start_time == AV_NOPTS_VALUE
                               ? 0
                               : av_rescale_q(format->start_time, AV_TIME_BASE_Q, source->time_base);
    auto writeFiltered = [&] {
        for (;;) {
            int r = av_bsf_receive_packet(bsf, pkt.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            checkMedia(r, "bitstream filter");
            if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= offset;
            if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= offset;
            av_packet_rescale_ts(pkt.get(), source->time_base, stream->time_base);
            pkt->stream_index = 0;
            pkt->pos = -1;
            checkMedia(av_interleaved_write_frame(out, pkt.get()), "M4A write failed");
        }
    };
    CopyCheck copyable(*source);
    DecodeCheck decodable(media.codec(0));
    for (;;) {
        checkStop(stop);
        int r = av_read_frame(format, pkt.get());
        checkStop(stop);
        if (r == AVERROR_EOF) break;
        checkMedia(r, "reading failed");
        if (pkt->stream_index != source->index) {
            av_packet_unref(pkt.get());
            continue;
        }
        copyable.check(*pkt);
        decodable.feed(pkt.get());
        if (progress && pkt->pts != AV_NOPTS_VALUE)
            progress(static_cast<double>(pkt->pts - offset) * av_q2d(source->time_base));
        checkMedia(av_bsf_send_packet(bsf, pkt.get()), "bitstream filter");
        writeFiltered();
    }
    decodable.requireDecoded();
    checkMedia(av_bsf_send_packet(bsf, nullptr), "bitstream filter");
    writeFiltered();
    checkMedia(av_write_trailer(out), "M4A trailer");
    checkMedia(avio_closep(&out->pb), "closing output file");
}

// Encodes the mix of the file's tracks as AAC: at most two channels, at the
// nearest rate AAC takes.
void transcodeToM4A(stt::MediaDecoder& media, const fs::path& source, const fs::path& destination,
                    const Progress& progress) {
    AVChannelLayout widest = stt::MediaMixdown::widestLayout(media);
    const int channels = std::min(widest.nb_channels, 2);
    av_channel_layout_uninit(&widest);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const int rate = M4AWriter::supportedRate(stt::MediaMixdown::highestRate(media));
    stt::MediaMixdown mix(media, AV_SAMPLE_FMT_FLT, rate, layout);
    M4AWriter writer(destination, rate, channels);
    mixInto(mix, rate, source, progress, [&](const uint8_t* data, size_t frames) {
        writer.write(reinterpret_cast<const float*>(data), frames);
    });
    writer.finish();
}

void putLE(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The 16-bit PCM format a WAV header can state: the byte rate is a 32-bit
// field and the bytes of one frame a 16-bit one.
void requireWavFormat(int rate, int channels) {
    const auto frameBytes = static_cast<uint64_t>(channels) * 2;
    if (rate <= 0 || channels <= 0 || frameBytes > 0xFFFF ||
        static_cast<uint64_t>(rate) * frameBytes > 0xFFFFFFFFu)
        throw MediaError("a WAV file cannot hold audio at " + std::to_string(rate) + " Hz in " +
                         std::to_string(channels) + " channels");
}

// The header of 16-bit PCM of `frames` frames, 80 bytes whatever the size.
std::string wavHeader(int rate, int channels, uint64_t frames) {
    requireWavFormat(rate, channels);
    const auto frameBytes = static_cast<uint64_t>(channels) * 2;
    const uint64_t data = frames * frameBytes;
    // What follows the RIFF size: "WAVE", the 36-byte JUNK or ds64 chunk, "fmt " with 16 bytes, the data
    // header.
    constexpr uint64_t kAfterSize = 4 + 36 + 24 + 8;
    // Past what 32 bits can state, the sizes move into a ds64 chunk (RF64, as
    // broadcast tools and ffmpeg write it); below, that room is a JUNK chunk
    // that readers skip, so the data starts at the same place either way.
    const bool rf64 = data + kAfterSize > 0xFFFFFFFFu;
    std::string h = rf64 ? "RF64" : "RIFF";
    putLE(h, rf64 ? 0xFFFFFFFFu : kAfterSize + data, 4);
    h += "WAVE";
    h += rf64 ? "ds64" : "JUNK";
    putLE(h, 28, 4);
    putLE(h, rf64 ? kAfterSize + data : 0, 8);
    putLE(h, rf64 ? data : 0, 8);
    putLE(h, rf64 ? frames : 0, 8);
    putLE(h, 0, 4);  // no table of further sizes
    h += "fmt ";
    putLE(h, 16, 4);
    putLE(h, 1, 2);  // PCM
    putLE(h, static_cast<uint32_t>(channels), 2);
    putLE(h, static_cast<uint32_t>(rate), 4);
    putLE(h, static_cast<uint32_t>(static_cast<uint64_t>(rate) * frameBytes), 4);
    putLE(h, static_cast<uint32_t>(frameBytes), 2);
    putLE(h, 16, 2);
    h += "data";
    putLE(h, rf64 ? 0xFFFFFFFFu : data, 4);
    return h;
}

}  // namespace

void extractToM4A(const fs::path& source, const fs::path& destination, std::stop_token stop,
                  const Progress& progress) {
    stt::MediaDecoder media = openMedia(source, stop);
    std::error_code ec;
    fs::remove(destination, ec);
    PartialFileGuard guard(destination);
    if (media.trackCount() == 1 && media.stream(0)->codecpar->codec_id == AV_CODEC_ID_AAC) {
        try {
            remuxAac(media, destination, stop, progress);
            guard.commit();
            return;
        } catch (const MediaError&) {
            // A packet the copy cannot take (a damaged header, a broken
            // timeline, another configuration) or a stream that does not
            // decode: decoding skips what does not decode, converts what
            // changes and keeps the rest, or fails as the loader does.
            fs::remove(destination, ec);
        }
        stt::MediaDecoder again = openMedia(source, stop);
        transcodeToM4A(again, source, destination, progress);
    } else {
        transcodeToM4A(media, source, destination, progress);
    }
    guard.commit();
}

void toWav(const fs::path& source, const fs::path& destination, std::stop_token stop,
           const Progress& progress) {
    stt::MediaDecoder media = openMedia(source, stop);
    // The first track's format, or one that loses none of several tracks.
    const int rate = stt::MediaMixdown::highestRate(media);
    AVChannelLayout layout = stt::MediaMixdown::widestLayout(media);
    const int channels = layout.nb_channels;
    (void)wavHeader(rate, channels, 0);  // refuses a format no header can state, before anything is written
    // Frames of another rate or channel count are converted to it.
    stt::MediaMixdown mix(media, AV_SAMPLE_FMT_S16, rate, layout);
    av_channel_layout_uninit(&layout);

    PartialFileGuard guard(destination);
    std::ofstream out(destination, std::ios::binary | std::ios::trunc);
    if (!out) throw MediaError("cannot create " + destination.string());
    out << wavHeader(rate, channels, 0);
    constexpr size_t kBlockFrames = 32768;
    const size_t frameBytes = static_cast<size_t>(channels) * 2;
    std::string block;
    block.reserve(kBlockFrames * frameBytes);
    uint64_t written = 0;
    mixInto(mix, rate, source, progress, [&](const uint8_t* data, size_t frames) {
        while (frames > 0) {
            const size_t now = std::min(frames, kBlockFrames - block.size() / frameBytes);
            block.append(reinterpret_cast<const char*>(data), now * frameBytes);
            data += now * frameBytes;
            frames -= now;
            written += now;
            if (block.size() == kBlockFrames * frameBytes) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                block.clear();
            }
        }
    });
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.seekp(0);
    out << wavHeader(rate, channels, written);
    out.close();
    if (!out) throw MediaError("write failed: " + destination.string());
    guard.commit();
}

double audioDuration(const fs::path& source, std::stop_token stop) {
    // Headers of damaged, cut or joined files say anything; the audio that
    // decodes is the length (counting it is cheap next to an import). The mix
    // of several tracks lasts until the last one ends.
    stt::MediaDecoder media = openMedia(source, stop);
    std::vector<double> seconds(media.trackCount(), 0.0);
    try {
        while (const auto decoded = media.next())
            seconds[decoded->track] +=
                static_cast<double>(decoded->frame->nb_samples) / decoded->frame->sample_rate;
    } catch (const stt::MediaDecoder::Error& e) {
        throwMediaError(e, source);
    }
    // Each track that sounds ends at its start plus what it decoded.
    double end = 0;
    for (size_t t = 0; t < seconds.size(); ++t)
        if (seconds[t] > 0) end = std::max(end, media.startSeconds(t) + seconds[t]);
    return end;
}

stt::MediaDecoder openMedia(const fs::path& file, std::stop_token stop) {
    try {
        return stt::MediaDecoder(file, std::move(stop));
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
