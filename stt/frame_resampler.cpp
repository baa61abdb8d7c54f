/*
 * Brings frames of changing formats to one output format through a single swresample context. For
 * each frame, convert() cleans the samples, compares the format with the one remembered, sets the
 * context up again if it differs, and then lets drainInto() append the output to buffer_. When no
 * direct conversion can be set up, averaging_ is switched on and the context is fed a mono mean
 * computed here. swr_, inError_ and the in* fields describe the current input together and change
 * only in reconfigure() and configure().
 */
#include "stt/frame_resampler.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

namespace quorilo::stt {

namespace {

// The frame's layout, with a plain count of channels read in the default order.
AVChannelLayout effectiveLayout(const AVFrame& frame) {
    // The caller owns the result and must uninit it or hand it on, since a custom layout holds
    // allocated memory. A count without a standard layout stays unspecified here.
    AVChannelLayout layout{};
    if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&layout, frame.ch_layout.nb_channels);
    else
        av_channel_layout_copy(&layout, &frame.ch_layout);
    return layout;
}

template <class T>
bool allFinite(const T* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

template <class T>
void zeroNonFinite(T* values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) values[i] = 0;
}

template <class T>
int silenceNonFinite(AVFrame& frame) {
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format));
    const int planes = planar ? channels : 1;
    // Packed stereo of 1024 samples is one plane of 2048 values; planar stereo is two planes of
    // 1024.
    const size_t perPlane = size_t(frame.nb_samples) * size_t(planar ? 1 : channels);
    bool clean = true;
    // Scanning first spares a sound frame the copy that making it writable may cost.
    for (int p = 0; p < planes && clean; ++p)
        clean = allFinite(reinterpret_cast<const T*>(frame.extended_data[p]), perPlane);
    if (clean) return 0;
    // The decoder may still share these buffers. The call can replace them, so the plane pointers
    // are read again afterwards.
    if (int err = av_frame_make_writable(&frame); err < 0) return err;
    for (int p = 0; p < planes; ++p) zeroNonFinite(reinterpret_cast<T*>(frame.extended_data[p]), perPlane);
    return 0;
}

int silenceNonFinite(AVFrame& frame) {
    switch (frame.format) {
        case AV_SAMPLE_FMT_FLT:
        case AV_SAMPLE_FMT_FLTP:
            return silenceNonFinite<float>(frame);
        case AV_SAMPLE_FMT_DBL:
        case AV_SAMPLE_FMT_DBLP:
            return silenceNonFinite<double>(frame);
        default:
            return 0;
    }
}

template <class T>
void clampToFullScale(uint8_t* bytes, size_t count) {
    T* values = reinterpret_cast<T*>(bytes);
    for (size_t i = 0; i < count; ++i)
        values[i] = std::isfinite(values[i]) ? std::clamp<T>(values[i], -1, 1) : 0;
}

// Adds every channel of the frame, as float at full scale 1, into `sum`.
template <class T>
void addChannels(const AVFrame& frame, float scale, float offset, std::vector<float>& sum) {
    const int channels = frame.ch_layout.nb_channels;
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format));
    const size_t count = size_t(frame.nb_samples);
    for (int c = 0; c < channels; ++c) {
        const T* values = reinterpret_cast<const T*>(frame.extended_data[planar ? c : 0]);
        // For channel 1 of packed stereo, first is 1 and step is 2, which reads values 1, 3, 5 and
        // so on; a planar channel is read straight through.
        const size_t step = planar ? 1 : size_t(channels), first = planar ? 0 : size_t(c);
        for (size_t i = 0; i < count; ++i)
            sum[i] += (static_cast<float>(values[first + i * step]) - offset) * scale;
    }
}

// The mean of the frame's channels, one float per sample.
void averageChannels(const AVFrame& frame, std::vector<float>& mean) {
    mean.assign(size_t(frame.nb_samples), 0.0f);
    // Mapping to the packed format lets one case serve both the planar and the packed variant.
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame.format))) {
        case AV_SAMPLE_FMT_U8:
            // Unsigned 8-bit is centred on 128: 128 gives 0 and 0 gives -1.
            addChannels<uint8_t>(frame, 1.0f / 128, 128, mean);
            break;
        case AV_SAMPLE_FMT_S16:
            addChannels<int16_t>(frame, 1.0f / 32768, 0, mean);
            break;
        case AV_SAMPLE_FMT_S32:
            addChannels<int32_t>(frame, 1.0f / 2147483648.0f, 0, mean);
            break;
        case AV_SAMPLE_FMT_S64:
            addChannels<int64_t>(frame, 1.0f / 9223372036854775808.0f, 0, mean);
            break;
        case AV_SAMPLE_FMT_FLT:
            addChannels<float>(frame, 1, 0, mean);
            break;
        case AV_SAMPLE_FMT_DBL:
            addChannels<double>(frame, 1, 0, mean);
            break;
        default:
            break;
    }
    // convert() has already refused frames without channels, so this cannot divide by zero. A
    // value of 0.8 in one of four channels, the rest silent, gives 0.2.
    const float share = 1.0f / static_cast<float>(frame.ch_layout.nb_channels);
    for (float& v : mean) v *= share;
}

}  // namespace

FrameResampler::FrameResampler(AVSampleFormat outFormat, int outRate, const AVChannelLayout& outLayout,
                               bool monoAtFullLevel)
    : outFormat_(outFormat),
      outRate_(outRate),
      bytesPerFrame_(av_get_bytes_per_sample(outFormat) * outLayout.nb_channels),
      monoAtFullLevel_(monoAtFullLevel) {
    av_channel_layout_copy(&outLayout_, &outLayout);
}

FrameResampler::~FrameResampler() {
    swr_free(&swr_);
    av_channel_layout_uninit(&outLayout_);
    av_channel_layout_uninit(&inLayout_);
}

// Leaves swr_ either ready for use or null, never half set up; convert() and isInputFormat() rely
// on that.
int FrameResampler::configure(AVChannelLayout& layout, AVSampleFormat format, int rate) {
    swr_free(&swr_);
    int err =
        swr_alloc_set_opts2(&swr_, &outLayout_, outFormat_, outRate_, &layout, format, rate, 0, nullptr);
    if (err >= 0 && monoAtFullLevel_ && layout.nb_channels == 1 && outLayout_.nb_channels > 1) {
        // One row per output channel and one column for the mono input, so stereo gets {1, 1}. The
        // matrix has to be set before swr_init, which otherwise builds its own.
        const std::vector<double> matrix(size_t(outLayout_.nb_channels), 1.0);
        err = swr_set_matrix(swr_, matrix.data(), 1);
    }
    if (err >= 0) err = swr_init(swr_);
    if (err < 0) swr_free(&swr_);
    return err;
}

// Sets the resampler up for the frame's format and remembers that format, also
// when it cannot be converted, so that its later frames are refused at once.
int FrameResampler::reconfigure(const AVFrame& frame) {
    swr_free(&swr_);
    av_channel_layout_uninit(&inLayout_);
    // Takes over the layout's memory by plain assignment, which is why the old one is released
    // just above and the new one is not released here.
    inLayout_ = effectiveLayout(frame);
    inRate_ = frame.sample_rate;
    inFormat_ = static_cast<AVSampleFormat>(frame.format);
    averaging_ = false;
    const bool sameCount = inLayout_.nb_channels == outLayout_.nb_channels;
    // Channels without positions give the resampler nothing to mix by.
    int err = inLayout_.order != AV_CHANNEL_ORDER_UNSPEC || sameCount
                  ? configure(inLayout_, inFormat_, inRate_)
                  : AVERROR(EINVAL);
    // Second attempt: the context is set up for mono float, while inLayout_ and inFormat_ keep
    // describing the real frame so that later frames still match it.
    if (err < 0 && !sameCount) {
        AVChannelLayout mono{};
        av_channel_layout_default(&mono, 1);
        err = configure(mono, AV_SAMPLE_FMT_FLT, inRate_);
        averaging_ = err >= 0;
    }
    // Any success becomes 0, so a negative inError_ alone marks a refused format.
    inError_ = std::min(err, 0);
    return inError_;
}

bool FrameResampler::isInputFormat(const AVFrame& frame, const AVChannelLayout& layout) const {
    // Before the first frame there is neither a context nor an error, so the answer is false and
    // convert() sets the resampler up.
    return (swr_ || inError_ < 0) && frame.sample_rate == inRate_ && frame.format == inFormat_ &&
           av_channel_layout_compare(&layout, &inLayout_) == 0;
}

// Appends output at byte offset `used` and advances it. Null data with count 0 flushes the
// resampler.
int FrameResampler::drainInto(size_t& used, const uint8_t* const* data, int count) {
    const int room = swr_get_out_samples(swr_, count);
    if (room <= 0) return room;
    // The room is an upper bound, so the buffer may end in unused bytes. With 8 bytes per frame,
    // used 800 and room 50, it grows to 1200; if 40 frames arrive, used becomes 1120.
    buffer_.resize(used + size_t(room) * size_t(bytesPerFrame_));
    uint8_t* out = buffer_.data() + used;
    const int n = swr_convert(swr_, &out, room, const_cast<const uint8_t**>(data), count);
    if (n < 0) return n;
    used += size_t(n) * size_t(bytesPerFrame_);
    return 0;
}

int FrameResampler::convert(AVFrame* frame) {
    size_t used = 0;
    if (frame) {
        if (frame->nb_samples <= 0) return 0;
        if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0 || frame->format < 0 ||
            frame->format >= AV_SAMPLE_FMT_NB)
            return AVERROR_INVALIDDATA;
        // Must come before the conversion, since the resampling filter would spread one NaN over
        // neighbouring samples.
        if (int err = silenceNonFinite(*frame); err < 0) return err;
        AVChannelLayout layout = effectiveLayout(*frame);
        const bool same = isInputFormat(*frame, layout);
        // Released at once because several returns follow.
        av_channel_layout_uninit(&layout);
        if (same && inError_ < 0) return inError_;
        if (!same) {
            // What the old format left in the resampler belongs before this frame.
            if (swr_)
                if (int err = drainInto(used, nullptr, 0); err < 0) return err;
            // Output drained from the old format stays at the front of buffer_, counted in `used`,
            // and the new frame's output follows it.
            if (int err = reconfigure(*frame); err < 0) return err;
        }
    } else if (!swr_) {
        return 0;
    }
    // extended_data reaches every plane, also when a planar frame has more channels than the fixed
    // data array holds.
    const uint8_t* const* data = frame ? frame->extended_data : nullptr;
    // Declared out here because data points at it until drainInto() has run.
    const uint8_t* mean = nullptr;
    if (frame && averaging_) {
        averageChannels(*frame, average_);
        mean = reinterpret_cast<const uint8_t*>(average_.data());
        data = &mean;
    }
    if (int err = drainInto(used, data, frame ? frame->nb_samples : 0); err < 0) return err;
    // Only the `used` bytes are valid output, so the clamp stops there.
    const size_t samples = used / size_t(av_get_bytes_per_sample(outFormat_));
    if (outFormat_ == AV_SAMPLE_FMT_FLT) clampToFullScale<float>(buffer_.data(), samples);
    if (outFormat_ == AV_SAMPLE_FMT_DBL) clampToFullScale<double>(buffer_.data(), samples);
    return static_cast<int>(used / size_t(bytesPerFrame_));
}

}  // namespace quorilo::stt
