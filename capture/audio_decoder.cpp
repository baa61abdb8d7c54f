#include "capture/audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include "library/audio_transcode.h"
#include "library/m4a_writer.h"
#include "stt/ffmpeg_log.h"

namespace quorilo::capture {

using library::checkMedia;

struct AudioDecoder::Impl {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int outRate = 0, outChannels = 0;
    std::vector<float> pending;  // converted, not yet handed out
    size_t pendingAt = 0;
    bool inputDone = false, flushed = false;

    ~Impl() {
        swr_free(&swr);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    void convert(const AVFrame* f) {
        const int space = swr_get_out_samples(swr, f ? f->nb_samples : 0);
        if (space <= 0) return;
        const size_t old = pending.size();
        pending.resize(old + static_cast<size_t>(space) * static_cast<size_t>(outChannels));
        auto* out = reinterpret_cast<uint8_t*>(pending.data() + old);
        const int n = swr_convert(swr, &out, space, f ? const_cast<const uint8_t**>(f->extended_data) : nullptr,
                                  f ? f->nb_samples : 0);
        checkMedia(n, "audio conversion failed");
        pending.resize(old + static_cast<size_t>(n) * static_cast<size_t>(outChannels));
    }

    // Decodes until something is pending or the file has ended; false at the end.
    bool refill() {
        while (pendingAt >= pending.size()) {
            pending.clear();
            pendingAt = 0;
            if (flushed) return false;
            const int got = avcodec_receive_frame(codec, frame);
            if (got == 0) {
                convert(frame);
                av_frame_unref(frame);
                continue;
            }
            if (got == AVERROR_EOF) {
                convert(nullptr);  // what the resampler still holds
                flushed = true;
                continue;
            }
            if (got != AVERROR(EAGAIN)) checkMedia(got, "audio decoding failed");
            if (inputDone) {
                flushed = true;
                continue;
            }
            const int read = av_read_frame(format, packet);
            if (read == AVERROR_EOF || read < 0) {
                // A file cut short (a killed recording) ends where its data ends.
                inputDone = true;
                avcodec_send_packet(codec, nullptr);
                continue;
            }
            if (packet->stream_index == stream) {
                const int sent = avcodec_send_packet(codec, packet);
                if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) checkMedia(sent, "audio decoding failed");
            }
            av_packet_unref(packet);
        }
        return true;
    }
};

AudioDecoder::AudioDecoder(const std::filesystem::path& file) : impl_(std::make_unique<Impl>()) {
    stt::routeFFmpegLog();
    Impl& d = *impl_;
    checkMedia(avformat_open_input(&d.format, file.c_str(), nullptr, nullptr), "cannot open " + file.filename().string());
    checkMedia(avformat_find_stream_info(d.format, nullptr), "cannot read " + file.filename().string());
    const AVCodec* decoder = nullptr;
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (d.stream < 0 || !decoder) throw library::NoAudioError();
    // Only the first audio track counts.
    for (unsigned i = 0; i < d.format->nb_streams; ++i) {
        if (d.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            d.stream = static_cast<int>(i);
            decoder = avcodec_find_decoder(d.format->streams[i]->codecpar->codec_id);
            break;
        }
    }
    if (!decoder) throw library::NoAudioError();
    for (unsigned i = 0; i < d.format->nb_streams; ++i)
        if (static_cast<int>(i) != d.stream) d.format->streams[i]->discard = AVDISCARD_ALL;
    d.codec = avcodec_alloc_context3(decoder);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.codec || !d.packet || !d.frame) throw library::MediaError("out of memory");
    checkMedia(avcodec_parameters_to_context(d.codec, d.format->streams[d.stream]->codecpar), "audio decoder");
    checkMedia(avcodec_open2(d.codec, decoder, nullptr), "audio decoder");
    if (d.codec->sample_rate <= 0 || d.codec->ch_layout.nb_channels <= 0) throw library::NoAudioError();
}

AudioDecoder::~AudioDecoder() = default;

int AudioDecoder::sampleRate() const { return impl_->codec->sample_rate; }
int AudioDecoder::channels() const { return impl_->codec->ch_layout.nb_channels; }

double AudioDecoder::statedDuration() const {
    const AVStream* s = impl_->format->streams[impl_->stream];
    if (impl_->format->duration > 0) return static_cast<double>(impl_->format->duration) / AV_TIME_BASE;
    if (s->duration > 0) return static_cast<double>(s->duration) * av_q2d(s->time_base);
    return 0;
}

void AudioDecoder::setOutput(int sampleRate, int channels) {
    Impl& d = *impl_;
    d.outRate = sampleRate;
    d.outChannels = channels;
    AVChannelLayout out;
    av_channel_layout_default(&out, channels);
    AVChannelLayout in;
    if (d.codec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, d.codec->ch_layout.nb_channels);
    else checkMedia(av_channel_layout_copy(&in, &d.codec->ch_layout), "channel layout");
    const int made = swr_alloc_set_opts2(&d.swr, &out, AV_SAMPLE_FMT_FLT, sampleRate, &in, d.codec->sample_fmt,
                                         d.codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    checkMedia(made, "audio conversion");
    // A mono file spread to two channels keeps its level in each (no -3 dB pan).
    if (channels == 2 && d.codec->ch_layout.nb_channels == 1) {
        double matrix[2] = {1.0, 1.0};
        checkMedia(swr_set_matrix(d.swr, matrix, 1), "audio conversion");
    }
    checkMedia(swr_init(d.swr), "audio conversion");
}

size_t AudioDecoder::addInto(float* mix, size_t frames) {
    Impl& d = *impl_;
    const size_t ch = static_cast<size_t>(d.outChannels);
    size_t done = 0;
    while (done < frames && d.refill()) {
        const size_t available = (d.pending.size() - d.pendingAt) / ch;
        const size_t n = std::min(available, frames - done);
        const float* src = d.pending.data() + d.pendingAt;
        float* dst = mix + done * ch;
        for (size_t i = 0; i < n * ch; ++i) dst[i] += src[i];
        d.pendingAt += n * ch;
        done += n;
    }
    return done;
}

}  // namespace quorilo::capture
