#pragma once
// Converts decoded audio frames to one fixed interleaved format, rate and layout.
// A stream may change its rate or channel count from one frame to the next (MP3
// files joined end to end, broadcasts switching programmes): the resampler is
// then flushed and set up again for the new format, as the ffmpeg command line
// does, instead of reading the new frames with the old format's figures.
// Channels the resampler cannot mix down (no positions, or more than it takes)
// are averaged here first, so that any channel count reaches the output.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

struct SwrContext;

namespace quorilo::stt {

class FrameResampler {
  public:
    // outFormat must be a packed (interleaved) format. With `monoAtFullLevel`
    // a mono input is copied into every output channel at its own level,
    // rather than spread at -3 dB as a centre channel is.
    FrameResampler(AVSampleFormat outFormat, int outRate, const AVChannelLayout& outLayout,
                   bool monoAtFullLevel = false);
    ~FrameResampler();
    FrameResampler(const FrameResampler&) = delete;
    FrameResampler& operator=(const FrameResampler&) = delete;

    // Converts `frame` (nullptr: flushes what the resampler still holds) and
    // returns the number of output frames, now in data(), or a negative FFmpeg
    // error for a frame whose format cannot be converted (tried, and logged by
    // FFmpeg, once per format, not again for every frame). Non-finite float input
    // samples become silence (the frame is made writable for that), and float
    // output stays within full scale: a damaged sample must not turn into a
    // value every later stage has to guard against.
    int convert(AVFrame* frame);
    const uint8_t* data() const { return buffer_.data(); }

  private:
    int reconfigure(const AVFrame& frame);
    int configure(AVChannelLayout& layout, AVSampleFormat format, int rate);
    bool isInputFormat(const AVFrame& frame, const AVChannelLayout& layout) const;
    int drainInto(size_t& used, const uint8_t* const* data, int count);

    AVSampleFormat outFormat_;
    int outRate_;
    AVChannelLayout outLayout_{};
    int bytesPerFrame_;
    bool monoAtFullLevel_;

    SwrContext* swr_ = nullptr;
    int inRate_ = 0;
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    AVChannelLayout inLayout_{};
    int inError_ = 0;         // why frames of the input format cannot be converted
    bool averaging_ = false;  // the resampler takes the average of the channels
    std::vector<float> average_;
    std::vector<uint8_t> buffer_;
};

}  // namespace quorilo::stt
