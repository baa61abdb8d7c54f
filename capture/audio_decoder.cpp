#include "capture/audio_decoder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include "library/audio_transcode.h"
#include "library/m4a_writer.h"
#include "stt/media_decoder.h"

namespace quorilo::capture {

using library::checkMedia;

struct AudioDecoder::Impl {
    explicit Impl(const std::filesystem::path& f) : file(f), media(library::AudioTranscode::openFirstTrack(f)) {}
    ~Impl() { swr_free(&swr); }

    std::filesystem::path file;
    stt::MediaDecoder media;
    SwrContext* swr = nullptr;
    int outRate = 0, outChannels = 0;
    std::vector<float> pending;  // converted, not yet handed out
    size_t pendingAt = 0;
    bool flushed = false;

    AVCodecContext* codec() const { return media.codec(0); }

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

    // The converter is set up for the stream's first format; a frame in
    // another one is skipped as damage rather than misread.
    bool convertible(const AVFrame& f) const {
        return f.sample_rate == codec()->sample_rate && f.format == codec()->sample_fmt &&
               f.ch_layout.nb_channels == codec()->ch_layout.nb_channels;
    }

    // Decodes until something is pending or the file has ended; false at the end.
    bool refill() {
        while (pendingAt >= pending.size()) {
            pending.clear();
            pendingAt = 0;
            if (flushed) return false;
            try {
                const auto decoded = media.next();
                if (!decoded) {
                    convert(nullptr);  // what the resampler still holds
                    flushed = true;
                } else if (convertible(*decoded->frame)) {
                    convert(decoded->frame);
                } else {
                    media.reject(AVERROR_INVALIDDATA);
                }
            } catch (const stt::MediaDecoder::Error& e) {
                library::AudioTranscode::throwMediaError(e, file);
            }
        }
        return true;
    }
};

AudioDecoder::AudioDecoder(const std::filesystem::path& file) : impl_(std::make_unique<Impl>(file)) {
    const AVCodecContext* codec = impl_->codec();
    if (codec->sample_rate <= 0 || codec->ch_layout.nb_channels <= 0) throw library::NoAudioError();
}

AudioDecoder::~AudioDecoder() = default;

int AudioDecoder::sampleRate() const { return impl_->codec()->sample_rate; }
int AudioDecoder::channels() const { return impl_->codec()->ch_layout.nb_channels; }

double AudioDecoder::statedDuration() const {
    const AVFormatContext* format = impl_->media.format();
    const AVStream* s = impl_->media.stream(0);
    if (format->duration > 0) return static_cast<double>(format->duration) / AV_TIME_BASE;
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
    checkMedia(av_channel_layout_copy(&in, &d.codec()->ch_layout), "channel layout");
    const int made = swr_alloc_set_opts2(&d.swr, &out, AV_SAMPLE_FMT_FLT, sampleRate, &in, d.codec()->sample_fmt,
                                         d.codec()->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    checkMedia(made, "audio conversion");
    // A mono file spread to two channels keeps its level in each (no -3 dB pan).
    if (channels == 2 && d.codec()->ch_layout.nb_channels == 1) {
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
