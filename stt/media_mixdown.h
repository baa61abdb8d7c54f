#pragma once
// The sound of a media file as one stream: every audio track the shared
// decoder reads, each converted to one chosen format (sample type, rate,
// channel layout) and summed sample by sample from its own start, as a mixing
// desk would, without halving; the sum is kept within full scale. The mix lasts
// as long as the longest track. It is handed out piece by piece as soon as every
// track still playing has reached it, so memory stays bounded however long the
// file. A file with one track is that track, converted.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace quorilo::stt {

class FrameResampler;
class MediaDecoder;

class MediaMixdown {
  public:
    // `format` is AV_SAMPLE_FMT_FLT or AV_SAMPLE_FMT_S16. With `monoAtFullLevel`,
    // a mono track keeps its level in every output channel.
    MediaMixdown(MediaDecoder& media, AVSampleFormat format, int rate, const AVChannelLayout& layout,
                 bool monoAtFullLevel = false);
    ~MediaMixdown();
    MediaMixdown(const MediaMixdown&) = delete;
    MediaMixdown& operator=(const MediaMixdown&) = delete;

    // Decodes until some of the mix is complete and returns how many frames
    // that is, their interleaved samples at data() until the next call; 0 at
    // the end. Throws what MediaDecoder::next() throws.
    size_t next();
    const uint8_t* data() const { return data_; }

    // The highest sample rate of the decoder's tracks, and the layout of the
    // track with the most channels: a mix that loses none of them.
    static int highestRate(const MediaDecoder& media);
    static AVChannelLayout widestLayout(const MediaDecoder& media);

  private:
    size_t nextOfOne();
    size_t nextOfSeveral();
    void flushEnded();
    void addAt(size_t track, int frames);
    size_t release(size_t frames);

    MediaDecoder& media_;
    AVSampleFormat format_;
    int channels_;
    std::vector<std::unique_ptr<FrameResampler>> resamplers_;
    std::vector<bool> flushed_;
    const uint8_t* data_ = nullptr;
    bool done_ = false;

    // Several tracks: the mix from frame `base_` on, and how far each track has reached.
    std::vector<float> mix_;
    std::vector<size_t> reached_;
    size_t base_ = 0;
    std::vector<float> outFloat_;
    std::vector<int16_t> outShort_;
};

}  // namespace quorilo::stt
