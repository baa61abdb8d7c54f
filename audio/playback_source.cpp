// One decoder for the file's main audio stream feeding a small filter graph:
// abuffer -> [atempo] -> aformat (packed float, the file's rate, mono or stereo)
// -> abuffersink. The graph is built anew at every restart (a seek or a new
// speed), from the first decoded frame, so that it always matches what the
// decoder gives. Frames before the restart position are cut off before they
// reach the stretcher, which makes restarts sample-exact whatever the
// container's seek points are.
#include "audio/playback_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "stt/ffmpeg_log.h"
#include "stt/ffmpeg_ptr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace quorilo::audio {

double playableRate(double rate) {
    if (!std::isfinite(rate)) return 1.0;
    return std::clamp(rate, kMinPlaybackRate, kMaxPlaybackRate);
}

namespace {

using stt::CodecPtr;
using stt::FormatPtr;
using stt::FramePtr;
using stt::GraphPtr;
using stt::PacketPtr;

double seconds(int64_t ts, AVRational base) { return double(ts) * av_q2d(base); }

}  // namespace

struct PlaybackSource::Impl {
    FormatPtr format;
    AVStream* stream = nullptr;
    CodecPtr decoder;
    PacketPtr packet{av_packet_alloc()};
    FramePtr decoded{av_frame_alloc()};
    FramePtr stretched{av_frame_alloc()};
    double startTime = 0;  // the stream's first timestamp, position 0
    int outRate = 0;
    int outChannels = 0;

    // The current run, since the last restart.
    GraphPtr graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int graphRate = 0, graphFormat = -1, graphChannels = 0;
    double rate = 1;
    double target = 0;          // frames before it are cut off
    bool cutting = true;        // until the first frame at or past the target
    double runStart = 0;        // file seconds at the stretcher's first input sample
    double nextFrameStart = 0;  // for frames without a timestamp
    int64_t fedFrames = 0, outFrames = 0;
    bool fileEnded = false, decoderFlushed = false, graphFlushed = false;
    bool decodedAny = false;  // in this run
    std::optional<double> soundEnd;  // once the decoder has been drained

    bool openStream() {
        const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) return false;
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (int(i) != index) format->streams[i]->discard = AVDISCARD_ALL;  // video is never read
        stream = format->streams[index];
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) return false;
        decoder.reset(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return false;
        decoder->pkt_timebase = stream->time_base;
        if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return false;
        if (decoder->sample_rate <= 0 || decoder->ch_layout.nb_channels <= 0) return false;
        outRate = decoder->sample_rate;
        outChannels = decoder->ch_layout.nb_channels == 1 ? 1 : 2;
        if (stream->start_time != AV_NOPTS_VALUE) startTime = seconds(stream->start_time, stream->time_base);
        return packet && decoded && stretched;
    }

    double duration() const {
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return seconds(stream->duration, stream->time_base);
        if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
            return double(format->duration) / AV_TIME_BASE;
        return 0;
    }

    void restart(double at, double speed) {
        rate = speed;
        target = at;
        cutting = true;
        nextFrameStart = at;
        fedFrames = outFrames = 0;
        fileEnded = decoderFlushed = graphFlushed = decodedAny = false;
        graph.reset();
        source = sink = nullptr;
        const int64_t ts = int64_t(std::floor((at + startTime) / av_q2d(stream->time_base)));
        if (av_seek_frame(format.get(), stream->index, ts, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(format.get(), stream->index, ts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        avcodec_flush_buffers(decoder.get());
    }

    bool buildGraph(const AVFrame& frame) {
        graph.reset(avfilter_graph_alloc());
        if (!graph) return false;
        graph->nb_threads = 1;
        source = avfilter_graph_alloc_filter(graph.get(), avfilter_get_by_name("abuffer"), "in");
        if (!source) return false;
        AVBufferSrcParameters* params = av_buffersrc_parameters_alloc();
        if (!params) return false;
        params->format = frame.format;
        params->time_base = AVRational{1, frame.sample_rate};
        params->sample_rate = frame.sample_rate;
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&params->ch_layout, frame.ch_layout.nb_channels);
        else
            av_channel_layout_copy(&params->ch_layout, &frame.ch_layout);
        int err = av_buffersrc_parameters_set(source, params);
        av_channel_layout_uninit(&params->ch_layout);
        av_free(params);
        if (err < 0 || avfilter_init_str(source, nullptr) < 0) return false;
        if (avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                         graph.get()) < 0)
            return false;

        std::string chain;
        if (rate != 1.0) chain += "atempo=" + std::to_string(rate) + ",";
        chain += "aformat=sample_fmts=flt:sample_rates=" + std::to_string(outRate) +
                 ":channel_layouts=" + (outChannels == 1 ? "mono" : "stereo");
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        if (outputs && inputs) {
            outputs->name = av_strdup("in");
            outputs->filter_ctx = source;
            inputs->name = av_strdup("out");
            inputs->filter_ctx = sink;
            err = avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &inputs, &outputs, nullptr);
        } else {
            err = AVERROR(ENOMEM);
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        if (err < 0 || avfilter_graph_config(graph.get(), nullptr) < 0) return false;
        graphRate = frame.sample_rate;
        graphFormat = frame.format;
        graphChannels = frame.ch_layout.nb_channels;
        return true;
    }

    // The decoded frame, cut to the restart position, into the stretcher.
    // False when the graph cannot take it (the run then ends).
    bool feed(AVFrame* frame) {
        const int frameRate = frame->sample_rate;
        double start = nextFrameStart;
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
            start = seconds(frame->best_effort_timestamp, stream->time_base) - startTime;
        nextFrameStart = start + double(frame->nb_samples) / frameRate;
        decodedAny = true;
        if (cutting) {
            if (nextFrameStart <= target) return true;
            if (start < target) {
                const int skip = std::min(frame->nb_samples, int(std::lround((target - start) * frameRate)));
                if (!dropFront(frame, skip)) return false;
                start += double(skip) / frameRate;
            }
            cutting = false;
            runStart = start;
        }
        if (frame->nb_samples <= 0) return true;
        if (!graph || frame->sample_rate != graphRate || frame->format != graphFormat ||
            frame->ch_layout.nb_channels != graphChannels) {
            // A change of format inside the file starts a new run at this frame.
            if (!buildGraph(*frame)) return false;
            runStart = start;
            fedFrames = outFrames = 0;
        }
        frame->pts = fedFrames;
        fedFrames += frame->nb_samples;
        return av_buffersrc_add_frame_flags(source, frame, 0) >= 0;  // takes the frame's buffers
    }

    static bool dropFront(AVFrame* frame, int skip) {
        if (skip <= 0) return true;
        FramePtr rest(av_frame_alloc());
        if (!rest) return false;
        rest->format = frame->format;
        rest->sample_rate = frame->sample_rate;
        rest->nb_samples = frame->nb_samples - skip;
        if (av_channel_layout_copy(&rest->ch_layout, &frame->ch_layout) < 0) return false;
        if (rest->nb_samples > 0) {
            if (av_frame_get_buffer(rest.get(), 0) < 0) return false;
            av_samples_copy(rest->extended_data, frame->extended_data, 0, skip, rest->nb_samples,
                            frame->ch_layout.nb_channels, AVSampleFormat(frame->format));
        }
        rest->best_effort_timestamp = AV_NOPTS_VALUE;
        av_frame_unref(frame);
        av_frame_move_ref(frame, rest.get());
        return true;
    }

    std::optional<PlaybackChunk> read() {
        for (;;) {
            if (graph) {
                const int err = av_buffersink_get_frame(sink, stretched.get());
                if (err >= 0) return take(*stretched);
                if (err != AVERROR(EAGAIN)) return std::nullopt;  // the end, or a graph fault
            }
            if (graphFlushed) return std::nullopt;

            int err = avcodec_receive_frame(decoder.get(), decoded.get());
            if (err >= 0) {
                const bool fed = feed(decoded.get());
                av_frame_unref(decoded.get());
                if (!fed) return std::nullopt;
                continue;
            }
            if (err == AVERROR_EOF) {
                // The last decoded frame's end is where the sound ends, whatever
                // the header said (frames are timed by the decoder's own count).
                if (decodedAny) soundEnd = std::max(0.0, nextFrameStart);
                graphFlushed = true;
                if (!graph) return std::nullopt;
                if (av_buffersrc_add_frame_flags(source, nullptr, 0) < 0) return std::nullopt;
                continue;
            }
            if (err != AVERROR(EAGAIN)) continue;  // a damaged frame: play on past it

            if (fileEnded) {
                if (decoderFlushed) return std::nullopt;
                decoderFlushed = true;
                avcodec_send_packet(decoder.get(), nullptr);
                continue;
            }
            err = av_read_frame(format.get(), packet.get());
            if (err < 0) {
                fileEnded = true;  // the end, or a truncated file: play what was read
                continue;
            }
            if (packet->stream_index == stream->index) avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }

    PlaybackChunk take(AVFrame& frame) {
        PlaybackChunk chunk;
        chunk.frames = frame.nb_samples;
        chunk.rate = rate;
        chunk.sourceStart = runStart + double(outFrames) * rate / outRate;
        outFrames += frame.nb_samples;
        // The stretcher's last window, flushed at the end, runs a little past
        // the sound it was given; no piece may claim a place beyond what was fed.
        const double fedEnd = runStart + double(fedFrames) / graphRate;
        chunk.sourceStart = std::min(chunk.sourceStart, fedEnd);
        if (chunk.frames > 0 && chunk.sourceEnd(outRate) > fedEnd)
            chunk.rate = (fedEnd - chunk.sourceStart) * outRate / double(chunk.frames);
        const auto* first = reinterpret_cast<const float*>(frame.data[0]);
        chunk.samples.assign(first, first + size_t(frame.nb_samples) * size_t(outChannels));
        av_frame_unref(&frame);
        return chunk;
    }
};

std::unique_ptr<PlaybackSource> PlaybackSource::open(const std::filesystem::path& file) {
    stt::routeFFmpegLog();
    auto impl = std::make_unique<Impl>();
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, file.c_str(), nullptr, nullptr) < 0) return nullptr;
    impl->format.reset(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0 || !impl->openStream()) return nullptr;
    const double duration = impl->duration();
    if (!(duration > 0)) return nullptr;
    std::unique_ptr<PlaybackSource> source(new PlaybackSource(std::move(impl)));
    source->duration_ = duration;
    source->sampleRate_ = source->impl_->outRate;
    source->channels_ = source->impl_->outChannels;
    return source;
}

PlaybackSource::PlaybackSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PlaybackSource::~PlaybackSource() = default;

void PlaybackSource::restart(double seconds, double rate) {
    impl_->restart(std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0, playableRate(rate));
}

std::optional<PlaybackChunk> PlaybackSource::read() { return impl_->read(); }

std::optional<double> PlaybackSource::end() const { return impl_->soundEnd; }

}  // namespace quorilo::audio
