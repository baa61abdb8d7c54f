/*
 * Decodes a media file into interleaved float samples and adds them to a caller's buffer.
 * Construction opens the file and rejects one without a usable rate or channel count. setOutput
 * must come before addInto, because it creates the mixdown that refill pulls blocks from; what a
 * call doesn't use stays pending for the next.
 */
#include "capture/audio_decoder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>

#include "library/audio_transcode.h"
#include "stt/media_decoder.h"
#include "stt/media_mixdown.h"

namespace quorilo::capture {

struct AudioDecoder::Impl {
    Impl(const std::filesystem::path& f, std::stop_token stop)
        : file(f), media(library::AudioTranscode::openMedia(f, std::move(stop))) {}

    std::filesystem::path file;
    // Declared before mix, which is built from it, so that mix is destroyed first.
    stt::MediaDecoder media;
    std::unique_ptr<stt::MediaMixdown> mix;
    int outChannels = 0;
    const float* pending = nullptr;  // mixed, not yet handed out
    size_t pendingFrames = 0;
    bool ended = false;

    // Mixes until something is pending or the file has ended; false at the end.
    bool refill() {
        while (pendingFrames == 0 && !ended) {
            try {
                pendingFrames = mix->next();
            } catch (const stt::MediaDecoder::Error& e) {
                library::AudioTranscode::throwMediaError(e, file);
            }
            pending = reinterpret_cast<const float*>(mix->data());
            // An empty block marks the end for good: later calls return false without asking the
            // mixdown again.
            ended = pendingFrames == 0;
        }
        return pendingFrames > 0;
    }
};

AudioDecoder::AudioDecoder(const std::filesystem::path& file, std::stop_token stop)
    : impl_(std::make_unique<Impl>(file, std::move(stop))) {
    if (sampleRate() <= 0 || channels() <= 0) throw library::NoAudioError();
}

// Defined here because deleting Impl needs its complete type.
AudioDecoder::~AudioDecoder() = default;

int AudioDecoder::sampleRate() const {
    return stt::MediaMixdown::highestRate(impl_->media);
}

int AudioDecoder::channels() const {
    AVChannelLayout layout = stt::MediaMixdown::widestLayout(impl_->media);
    // Read the count before the uninit, which resets the layout.
    const int count = layout.nb_channels;
    av_channel_layout_uninit(&layout);
    return count;
}

double AudioDecoder::statedDuration() const {
    const AVFormatContext* format = impl_->media.format();
    const AVStream* s = impl_->media.stream(0);
    // The container's duration counts in AV_TIME_BASE units, so 2500000 is 2.5 s; the stream's
    // needs its own time base. Unknown durations aren't positive and fall through to 0.
    if (format->duration > 0) return static_cast<double>(format->duration) / AV_TIME_BASE;
    if (s->duration > 0) return static_cast<double>(s->duration) * av_q2d(s->time_base);
    return 0;
}

void AudioDecoder::setOutput(int sampleRate, int channels) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    impl_->mix =
        std::make_unique<stt::MediaMixdown>(impl_->media, AV_SAMPLE_FMT_FLT, sampleRate, layout, true);
    impl_->outChannels = channels;
}

// Sums into what mix already holds, which needs room for frames times outChannels floats. Returns
// less than frames only at the end of the file. Asked for 1000 frames with blocks of 600, it takes
// 600, then 400, and leaves 200 pending.
size_t AudioDecoder::addInto(float* mix, size_t frames) {
    Impl& d = *impl_;
    const size_t ch = static_cast<size_t>(d.outChannels);
    size_t done = 0;
    while (done < frames && d.refill()) {
        const size_t n = std::min(d.pendingFrames, frames - done);
        float* dst = mix + done * ch;
        for (size_t i = 0; i < n * ch; ++i) dst[i] += d.pending[i];
        d.pending += n * ch;
        d.pendingFrames -= n;
        done += n;
    }
    return done;
}

}  // namespace quorilo::capture
