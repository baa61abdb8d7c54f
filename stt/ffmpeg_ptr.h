/*
 * One deleter with an overload per object type serves every alias below, so the pointer's type
 * picks the release call and the smart pointers stay as small as raw ones.
 */
#pragma once
// Owning pointers for FFmpeg's objects, each released with its own free function.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
}

namespace quorilo::stt {

struct FFmpegFree {
    // FFmpeg's free functions take the address of a pointer to null it; here that clears only the
    // parameter.
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FFmpegFree>;
using CodecPtr = std::unique_ptr<AVCodecContext, FFmpegFree>;
using GraphPtr = std::unique_ptr<AVFilterGraph, FFmpegFree>;
using FramePtr = std::unique_ptr<AVFrame, FFmpegFree>;
using PacketPtr = std::unique_ptr<AVPacket, FFmpegFree>;

}  // namespace quorilo::stt
