#include "stt/media_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>

#include "stt/ffmpeg_error.h"
#include "stt/ffmpeg_log.h"
#include "stt/stt_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

namespace quorilo::stt {

namespace {

[[noreturn]] void outOfMemory() { throw MediaDecoder::Error(MediaDecoder::Error::Kind::decoding, ffmpegErrorText(AVERROR(ENOMEM))); }

double statedSeconds(const AVFormatContext& format, const AVStream& stream) {
    if (stream.duration > 0) return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    if (format.duration > 0) return static_cast<double>(format.duration) / AV_TIME_BASE;
    return 0;
}

// Encoders fill their last frame up: one frame of the codec, AAC's 1,024
// samples where the codec does not say.
double paddingSeconds(const AVCodecContext& codec, int rate) {
    return static_cast<double>(std::max(codec.frame_size, 1024)) / rate;
}

bool usableFrame(const AVFrame& frame) {
    return MediaDecoder::plausibleRate(frame.sample_rate) && frame.ch_layout.nb_channels > 0 && frame.format >= 0 &&
           frame.format < AV_SAMPLE_FMT_NB;
}

}  // namespace

MediaDecoder::MediaDecoder(const std::filesystem::path& file, Tracks tracks) {
    routeFFmpegLog();
    AVFormatContext* raw = nullptr;
    if (int err = avformat_open_input(&raw, file.c_str(), nullptr, nullptr); err < 0)
        throw Error(Error::Kind::open, ffmpegErrorText(err));
    format_.reset(raw);
    if (int err = avformat_find_stream_info(raw, nullptr); err < 0) throw Error(Error::Kind::probe, ffmpegErrorText(err));

    bool anyAudio = false;
    std::string firstRefusal;
    Error::Kind refusalKind = Error::Kind::refused;
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
        AVStream* st = raw->streams[i];
        const bool audio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        anyAudio = anyAudio || audio;
        bool opened = false;
        if (audio && (tracks == Tracks::all || tracks_.empty())) {
            Error::Kind kind = Error::Kind::refused;
            std::string refusal = openTrack(st, kind);
            opened = refusal.empty();
            if (!opened && firstRefusal.empty()) {
                firstRefusal = std::move(refusal);
                refusalKind = kind;
            }
        }
        if (!opened) st->discard = AVDISCARD_ALL;  // its packets are not even read
    }
    if (!anyAudio) throw Error(Error::Kind::noAudio, "no audio track");
    if (tracks_.empty()) throw Error(refusalKind, firstRefusal);
    packet_.reset(av_packet_alloc());
    current_.reset(av_frame_alloc());
    decoded_.reset(av_frame_alloc());
    if (!packet_ || !current_ || !decoded_) outOfMemory();
}

MediaDecoder::~MediaDecoder() = default;

// Opens the track's decoder; returns why it cannot be decoded, or nothing.
std::string MediaDecoder::openTrack(AVStream* st, Error::Kind& refusal) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        refusal = Error::Kind::noDecoder;
        return "no decoder for the audio codec " + std::string(avcodec_get_name(st->codecpar->codec_id));
    }
    refusal = Error::Kind::refused;
    Track track;
    track.stream = st;
    track.codec.reset(avcodec_alloc_context3(codec));
    if (!track.codec) outOfMemory();
    AVCodecContext* ctx = track.codec.get();
    if (int err = avcodec_parameters_to_context(ctx, st->codecpar); err < 0) return ffmpegErrorText(err);
    ctx->pkt_timebase = st->time_base;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "threads", "auto", 0);
    const int err = avcodec_open2(ctx, codec, &opts);
    av_dict_free(&opts);
    if (err == AVERROR(ENOMEM)) outOfMemory();
    if (err < 0) return ffmpegErrorText(err);
    // A rate stated as 0 is learnt from the frames, which are checked one by one.
    if (ctx->sample_rate != 0 && !plausibleRate(ctx->sample_rate)) return ffmpegErrorText(AVERROR_INVALIDDATA);
    if (ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && ctx->ch_layout.nb_channels > 0)
        av_channel_layout_default(&ctx->ch_layout, ctx->ch_layout.nb_channels);
    track.stated = statedSeconds(*format_, *st);
    if (ctx->sample_rate > 0) track.padding = paddingSeconds(*ctx, ctx->sample_rate);
    tracks_.push_back(std::move(track));
    return {};
}

MediaDecoder::Track* MediaDecoder::trackFor(int streamIndex) {
    for (Track& t : tracks_)
        if (t.stream->index == streamIndex) return &t;
    return nullptr;
}

void MediaDecoder::skip(int error) {
    if (!isSkippableDecodeError(error)) throw Error(Error::Kind::decoding, ffmpegErrorText(error));
    if (firstSkipped_ == 0) firstSkipped_ = error;
}

void MediaDecoder::reject(int error) {
    skip(error);
    if (handedOut_ > 0) --handedOut_;
}

std::optional<MediaDecoder::Frame> MediaDecoder::next(const std::stop_token& stop) {
    av_frame_unref(current_.get());
    for (;;) {
        if (!ready_.empty()) {
            auto [frame, track] = std::move(ready_.front());
            ready_.pop_front();
            av_frame_move_ref(current_.get(), frame.get());
            ++handedOut_;
            return Frame{current_.get(), track};
        }
        if (draining_) {
            // Every frame the decoder holds is taken, past a damaged one too: a
            // threaded decoder still has the frames of later packets queued.
            if (!receiveFrom(*draining_)) draining_ = nullptr;
            continue;
        }
        if (!inputDone_) {
            if (stop.stop_requested()) throw CancellationError();
            int err = av_read_frame(format_.get(), packet_.get());
            if (err < 0) {
                // At the end, or where the container cannot go on: what came before is kept.
                if (err != AVERROR_EOF) skip(err);
                inputDone_ = true;
                continue;
            }
            Track* track = trackFor(packet_->stream_index);
            if (track) {
                err = avcodec_send_packet(track->codec.get(), packet_.get());
                if (err < 0 && err != AVERROR(EAGAIN)) skip(err);
                draining_ = track;
            }
            av_packet_unref(packet_.get());
            continue;
        }
        if (flushedTracks_ < tracks_.size()) {
            Track& track = tracks_[flushedTracks_++];
            if (int err = avcodec_send_packet(track.codec.get(), nullptr); err < 0 && err != AVERROR_EOF) skip(err);
            draining_ = &track;
            continue;
        }
        if (handedOut_ == 0 && firstSkipped_ != 0) throw Error(Error::Kind::decoding, ffmpegErrorText(firstSkipped_));
        return std::nullopt;
    }
}

// Takes one frame from the track's decoder; false when it has none now.
bool MediaDecoder::receiveFrom(Track& track) {
    const int err = avcodec_receive_frame(track.codec.get(), decoded_.get());
    if (err == AVERROR(EAGAIN)) return false;
    if (err == AVERROR_EOF) {
        endOf(track);
        return false;
    }
    if (err < 0) {
        skip(err);
        return true;
    }
    if (decoded_->nb_samples <= 0) {
        av_frame_unref(decoded_.get());
        return true;
    }
    if (!usableFrame(*decoded_)) {
        av_frame_unref(decoded_.get());
        skip(AVERROR_INVALIDDATA);
        return true;
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) outOfMemory();
    av_frame_move_ref(frame.get(), decoded_.get());
    take(track, std::move(frame));
    return true;
}

// Hands the frame out, or holds it back while it may be padding past the
// stated length.
void MediaDecoder::take(Track& track, FramePtr frame) {
    const size_t index = static_cast<size_t>(&track - tracks_.data());
    const int rate = frame->sample_rate;
    const double before = track.decoded;
    track.decoded += static_cast<double>(frame->nb_samples) / rate;
    if (track.padding <= 0) track.padding = paddingSeconds(*track.codec, rate);
    const bool withinStated = track.decoded <= track.stated + 0.5 / rate;
    if (!track.trusted || !(track.stated > 0) || (track.held.empty() && withinStated)) {
        ready_.emplace_back(std::move(frame), index);
        return;
    }
    if (track.held.empty())
        track.keepOfFirstHeld =
            static_cast<int>(std::clamp<double>(std::round((track.stated - before) * rate), 0, frame->nb_samples));
    track.held.push_back(std::move(frame));
    if (track.decoded - track.stated > track.padding) {
        track.trusted = false;
        for (FramePtr& held : track.held) ready_.emplace_back(std::move(held), index);
        track.held.clear();
    }
}

// At the track's end what it held back was padding: only the part of the
// first held frame within the stated length is kept.
void MediaDecoder::endOf(Track& track) {
    if (track.held.empty()) return;
    if (track.keepOfFirstHeld > 0) {
        track.held.front()->nb_samples = track.keepOfFirstHeld;
        ready_.emplace_back(std::move(track.held.front()), static_cast<size_t>(&track - tracks_.data()));
    }
    track.held.clear();
}

}  // namespace quorilo::stt
