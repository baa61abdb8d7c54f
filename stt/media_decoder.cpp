#include "stt/media_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <utility>

#include "stt/ffmpeg_error.h"
#include "stt/ffmpeg_log.h"
#include "stt/stt_error.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

namespace quorilo::stt {

namespace fs = std::filesystem;

struct MediaDecoder::Track {
    FormatPtr format;
    AVStream* stream = nullptr;
    CodecPtr codec;
    PacketPtr packet{av_packet_alloc()};
    FramePtr decoded{av_frame_alloc()};  // the decoder's next frame
    std::deque<FramePtr> ready;          // decoded, to be handed out
    bool draining = false;               // the decoder may hold frames of the last packet
    bool inputDone = false, flushed = false, ended = false;

    double stated = 0;          // the container's length in seconds, 0 when unknown
    double padding = 0;         // seconds of padding trimmed at most
    double decodedSeconds = 0;  // handed out or held so far
    bool firstPacketRead = false;
    bool editListCut = false;    // an edit list cuts the priming: its length bounds the audio
    bool trusted = true;         // the stated length still bounds the audio
    std::vector<FramePtr> held;  // frames past the stated length
    int keepOfFirstHeld = 0;     // samples of the first held frame within it
};

namespace {

[[noreturn]] void outOfMemory() {
    throw MediaDecoder::Error(MediaDecoder::Error::Kind::decoding, ffmpegErrorText(AVERROR(ENOMEM)));
}

int interrupted(void* stop) {
    return static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

// The file opened and probed, every read ending once the stop is requested.
FormatPtr openFormat(const fs::path& file, const std::stop_token& stop) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) outOfMemory();
    raw->interrupt_callback.callback = interrupted;
    raw->interrupt_callback.opaque = const_cast<std::stop_token*>(&stop);
    if (int err = avformat_open_input(&raw, file.c_str(), nullptr, nullptr); err < 0) {
        if (stop.stop_requested()) throw CancellationError();
        throw MediaDecoder::Error(MediaDecoder::Error::Kind::open, ffmpegErrorText(err));
    }
    FormatPtr format(raw);
    if (int err = avformat_find_stream_info(raw, nullptr); err < 0) {
        if (stop.stop_requested()) throw CancellationError();
        throw MediaDecoder::Error(MediaDecoder::Error::Kind::probe, ffmpegErrorText(err));
    }
    return format;
}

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
    return MediaDecoder::plausibleRate(frame.sample_rate) && frame.ch_layout.nb_channels > 0 &&
           frame.format >= 0 && frame.format < AV_SAMPLE_FMT_NB;
}

// An MP4 or QuickTime edit list that cuts the encoder's priming shows as
// skip-samples side data on the track's first packet; the length it states then
// ends the audio, which ffmpeg 5.1's demuxer does not do by itself.
bool cutsByEditList(const AVFormatContext& format, const AVPacket& first) {
    const std::string_view name = format.iformat ? format.iformat->name : "";
    return name.starts_with("mov,") &&
           av_packet_get_side_data(&first, AV_PKT_DATA_SKIP_SAMPLES, nullptr) != nullptr;
}

}  // namespace

MediaDecoder::MediaDecoder(const fs::path& file, std::stop_token stop) : stop_(std::move(stop)) {
    routeFFmpegLog();
    checkStop();
    current_.reset(av_frame_alloc());
    if (!current_) outOfMemory();
    FormatPtr probed = openFormat(file, stop_);
    std::vector<int> audio;
    for (unsigned i = 0; i < probed->nb_streams; ++i)
        if (probed->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audio.push_back(static_cast<int>(i));
    if (audio.empty()) throw Error(Error::Kind::noAudio, "no audio track");

    std::string firstRefusal;
    Error::Kind refusalKind = Error::Kind::refused;
    for (size_t k = 0; k < audio.size(); ++k) {
        Error::Kind kind = Error::Kind::refused;
        std::string why;
        // Each further track gets a demuxer of its own, over the same file.
        FormatPtr format;
        try {
            format = k == 0 ? std::move(probed) : openFormat(file, stop_);
        } catch (const Error& e) {
            kind = e.kind();
            why = e.what();
        }
        if (auto track = format ? openTrack(std::move(format), audio[k], kind, why) : nullptr) {
            tracks_.push_back(std::move(track));
        } else if (firstRefusal.empty()) {
            firstRefusal = std::move(why);
            refusalKind = kind;
        }
    }
    if (tracks_.empty()) throw Error(refusalKind, firstRefusal);
}

MediaDecoder::~MediaDecoder() = default;

AVFormatContext* MediaDecoder::format(size_t track) const {
    return tracks_[track]->format.get();
}
AVStream* MediaDecoder::stream(size_t track) const {
    return tracks_[track]->stream;
}
AVCodecContext* MediaDecoder::codec(size_t track) const {
    return tracks_[track]->codec.get();
}
bool MediaDecoder::ended(size_t track) const {
    return tracks_[track]->ended;
}

size_t MediaDecoder::audioStreamCount(const fs::path& file, std::stop_token stop) {
    routeFFmpegLog();
    const FormatPtr format = openFormat(file, stop);
    size_t count = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        count += format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    return count;
}

void MediaDecoder::checkStop() const {
    if (stop_.stop_requested()) throw CancellationError();
}

// The track's decoder over a demuxer that reads nothing else; none, with why,
// when it cannot be decoded.
std::unique_ptr<MediaDecoder::Track> MediaDecoder::openTrack(FormatPtr format, int index,
                                                             Error::Kind& refusal, std::string& why) {
    if (index >= static_cast<int>(format->nb_streams)) {
        why = ffmpegErrorText(AVERROR_INVALIDDATA);
        return nullptr;
    }
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;  // never even read
    AVStream* st = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        refusal = Error::Kind::noDecoder;
        why = "no decoder for the audio codec " + std::string(avcodec_get_name(st->codecpar->codec_id));
        return nullptr;
    }
    auto track = std::make_unique<Track>();
    if (!track->packet || !track->decoded) outOfMemory();
    track->stream = st;
    track->codec.reset(avcodec_alloc_context3(codec));
    if (!track->codec) outOfMemory();
    AVCodecContext* ctx = track->codec.get();
    if (int err = avcodec_parameters_to_context(ctx, st->codecpar); err < 0) {
        why = ffmpegErrorText(err);
        return nullptr;
    }
    ctx->pkt_timebase = st->time_base;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "threads", "auto", 0);
    const int err = avcodec_open2(ctx, codec, &opts);
    av_dict_free(&opts);
    if (err == AVERROR(ENOMEM)) outOfMemory();
    if (err < 0) {
        why = ffmpegErrorText(err);
        return nullptr;
    }
    // A rate stated as 0 is learnt from the frames, which are checked one by one.
    if (ctx->sample_rate != 0 && !plausibleRate(ctx->sample_rate)) {
        why = ffmpegErrorText(AVERROR_INVALIDDATA);
        return nullptr;
    }
    if (ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC && ctx->ch_layout.nb_channels > 0)
        av_channel_layout_default(&ctx->ch_layout, ctx->ch_layout.nb_channels);
    track->stated = statedSeconds(*format, *st);
    if (ctx->sample_rate > 0) track->padding = paddingSeconds(*ctx, ctx->sample_rate);
    track->format = std::move(format);
    return track;
}

void MediaDecoder::skip(int error) {
    if (!isSkippableDecodeError(error)) throw Error(Error::Kind::decoding, ffmpegErrorText(error));
    if (firstSkipped_ == 0) firstSkipped_ = error;
}

void MediaDecoder::reject(int error) {
    skip(error);
    if (handedOut_ > 0) --handedOut_;
}

std::optional<MediaDecoder::Frame> MediaDecoder::next() {
    av_frame_unref(current_.get());
    for (;;) {
        Track* behind = nullptr;
        size_t index = 0;
        for (size_t i = 0; i < tracks_.size(); ++i) {
            Track& t = *tracks_[i];
            if (!t.ended && (!behind || t.decodedSeconds < behind->decodedSeconds)) {
                behind = &t;
                index = i;
            }
        }
        if (!behind) {
            if (handedOut_ == 0 && firstSkipped_ != 0)
                throw Error(Error::Kind::decoding, ffmpegErrorText(firstSkipped_));
            return std::nullopt;
        }
        if (!behind->ready.empty()) {
            av_frame_move_ref(current_.get(), behind->ready.front().get());
            behind->ready.pop_front();
            ++handedOut_;
            return Frame{current_.get(), index};
        }
        if (!pull(*behind)) behind->ended = true;
    }
}

// One step of the track's reading and decoding; false once it has nothing more.
bool MediaDecoder::pull(Track& t) {
    if (t.draining) {
        // Every frame the decoder holds is taken, past a damaged one too: a
        // threaded decoder still has the frames of later packets queued.
        if (!receiveFrom(t)) t.draining = false;
        return true;
    }
    if (!t.inputDone) {
        checkStop();
        int err = av_read_frame(t.format.get(), t.packet.get());
        if (err < 0) {
            checkStop();
            // At the end, or where the container cannot go on: what came before is kept.
            if (err != AVERROR_EOF) skip(err);
            t.inputDone = true;
            return true;
        }
        if (t.packet->stream_index == t.stream->index) {
            if (!t.firstPacketRead) {
                t.firstPacketRead = true;
                t.editListCut = cutsByEditList(*t.format, *t.packet);
            }
            err = avcodec_send_packet(t.codec.get(), t.packet.get());
            if (err < 0 && err != AVERROR(EAGAIN)) skip(err);
            t.draining = true;
        }
        av_packet_unref(t.packet.get());
        return true;
    }
    if (!t.flushed) {
        t.flushed = true;
        if (int err = avcodec_send_packet(t.codec.get(), nullptr); err < 0 && err != AVERROR_EOF) skip(err);
        t.draining = true;
        return true;
    }
    return !t.ready.empty();
}

// Takes one frame from the track's decoder; false when it has none now.
bool MediaDecoder::receiveFrom(Track& track) {
    const int err = avcodec_receive_frame(track.codec.get(), track.decoded.get());
    if (err == AVERROR(EAGAIN)) return false;
    if (err == AVERROR_EOF) {
        endOf(track);
        return false;
    }
    if (err < 0) {
        skip(err);
        return true;
    }
    AVFrame* decoded = track.decoded.get();
    if (decoded->nb_samples <= 0) {
        av_frame_unref(decoded);
        return true;
    }
    if (!usableFrame(*decoded)) {
        av_frame_unref(decoded);
        skip(AVERROR_INVALIDDATA);
        return true;
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) outOfMemory();
    av_frame_move_ref(frame.get(), decoded);
    take(track, std::move(frame));
    return true;
}

// Hands the frame out, or holds it back while it may be padding past the
// length an edit list states.
void MediaDecoder::take(Track& track, FramePtr frame) {
    const int rate = frame->sample_rate;
    const double before = track.decodedSeconds;
    track.decodedSeconds += static_cast<double>(frame->nb_samples) / rate;
    if (track.padding <= 0) track.padding = paddingSeconds(*track.codec, rate);
    const bool withinStated = track.decodedSeconds <= track.stated + 0.5 / rate;
    if (!track.editListCut || !track.trusted || !(track.stated > 0) || (track.held.empty() && withinStated)) {
        track.ready.push_back(std::move(frame));
        return;
    }
    if (track.held.empty())
        track.keepOfFirstHeld = static_cast<int>(
            std::clamp<double>(std::round((track.stated - before) * rate), 0, frame->nb_samples));
    track.held.push_back(std::move(frame));
    if (track.decodedSeconds - track.stated > track.padding) {
        track.trusted = false;
        for (FramePtr& held : track.held) track.ready.push_back(std::move(held));
        track.held.clear();
    }
}

// At the track's end what it held back was padding: only the part of the
// first held frame within the stated length is kept.
void MediaDecoder::endOf(Track& track) {
    if (track.held.empty()) return;
    if (track.keepOfFirstHeld > 0) {
        track.held.front()->nb_samples = track.keepOfFirstHeld;
        track.ready.push_back(std::move(track.held.front()));
    }
    track.held.clear();
}

}  // namespace quorilo::stt
