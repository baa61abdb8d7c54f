#pragma once
// The sound of a media file as one stream: every audio track the shared
// decoder reads, each converted to one chosen format (sample type, rate,
// channel layout), placed at its own start and summed sample by sample. The
// sum of N sounding tracks is scaled by 1/N, one gain for the whole file: it
// never clips where its tracks do not, it never pumps, and every path (at
// whatever rate or layout) gives the same level; one track keeps its own. A
// track of which nothing decodes does not count. The mix lasts until the
// longest track ends. It is handed out piece by piece as soon as every track
// still playing has reached it (a track lagging far behind what the demuxer
// has read is silent meanwhile), so memory stays bounded however long the file.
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
    // Both look at the tracks' first decoded frames (see MediaDecoder::prime()),
    // so that a track whose header states what nothing in it decodes to sets no
    // format; at its headers only when no track has decoded a frame.
    static int highestRate(MediaDecoder& media);
    static AVChannelLayout widestLayout(MediaDecoder& media);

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
    std::vector<bool> sounded_;  // the track has added frames
    size_t base_ = 0;
    int rate_;
    float gain_ = 1.0f;
    std::vector<float> outFloat_;
    std::vector<int16_t> outShort_;
};

}  // namespace quorilo::stt
