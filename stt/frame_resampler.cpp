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
    const size_t perPlane = size_t(frame.nb_samples) * size_t(planar ? 1 : channels);
    bool clean = true;
    for (int p = 0; p < planes && clean; ++p)
        clean = allFinite(reinterpret_cast<const T*>(frame.extended_data[p]), perPlane);
    if (clean) return 0;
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
    for (size_t i = 0; i < count; ++i) values[i] = std::isfinite(values[i]) ? std::clamp<T>(values[i], -1, 1) : 0;
}

}  // namespace

FrameResampler::FrameResampler(AVSampleFormat outFormat, int outRate, const AVChannelLayout& outLayout)
    : outFormat_(outFormat),
      outRate_(outRate),
      bytesPerFrame_(av_get_bytes_per_sample(outFormat) * outLayout.nb_channels) {
    av_channel_layout_copy(&outLayout_, &outLayout);
}

FrameResampler::~FrameResampler() {
    swr_free(&swr_);
    av_channel_layout_uninit(&outLayout_);
    av_channel_layout_uninit(&inLayout_);
}

int FrameResampler::reconfigure(const AVFrame& frame) {
    swr_free(&swr_);
    av_channel_layout_uninit(&inLayout_);
    inRate_ = 0;
    AVChannelLayout layout = effectiveLayout(frame);
    const auto format = static_cast<AVSampleFormat>(frame.format);
    int err = swr_alloc_set_opts2(&swr_, &outLayout_, outFormat_, outRate_, &layout, format, frame.sample_rate, 0,
                                  nullptr);
    if (err >= 0) err = swr_init(swr_);
    if (err < 0) {
        swr_free(&swr_);
        av_channel_layout_uninit(&layout);
        return err;
    }
    inRate_ = frame.sample_rate;
    inFormat_ = format;
    inLayout_ = layout;  // owned from here on
    return 0;
}

int FrameResampler::drainInto(size_t& used, const AVFrame* frame) {
    const int inCount = frame ? frame->nb_samples : 0;
    const int room = swr_get_out_samples(swr_, inCount);
    if (room <= 0) return room;
    buffer_.resize(used + size_t(room) * size_t(bytesPerFrame_));
    uint8_t* out = buffer_.data() + used;
    const int n = swr_convert(swr_, &out, room, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                              inCount);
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
        if (int err = silenceNonFinite(*frame); err < 0) return err;
        AVChannelLayout layout = effectiveLayout(*frame);
        const bool same = swr_ && frame->sample_rate == inRate_ && frame->format == inFormat_ &&
                          av_channel_layout_compare(&layout, &inLayout_) == 0;
        av_channel_layout_uninit(&layout);
        if (!same) {
            // What the old format left in the resampler belongs before this frame.
            if (swr_)
                if (int err = drainInto(used, nullptr); err < 0) return err;
            if (int err = reconfigure(*frame); err < 0) return err;
        }
    } else if (!swr_) {
        return 0;
    }
    if (int err = drainInto(used, frame); err < 0) return err;
    const size_t samples = used / size_t(av_get_bytes_per_sample(outFormat_));
    if (outFormat_ == AV_SAMPLE_FMT_FLT) clampToFullScale<float>(buffer_.data(), samples);
    if (outFormat_ == AV_SAMPLE_FMT_DBL) clampToFullScale<double>(buffer_.data(), samples);
    return static_cast<int>(used / size_t(bytesPerFrame_));
}

}  // namespace quorilo::stt
