#include "stt/media_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <utility>

#include "stt/ffmpeg_error.h"
#include "stt/ffmpeg_log.h"
#include "stt/stt_error.h"
#include "stt/track_choice.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
}

namespace quorilo::stt {

namespace fs = std::filesystem;

struct MediaDecoder::Track {
    ~Track() { av_channel_layout_uninit(&firstLayout); }

    AVStream* stream = nullptr;
    CodecPtr codec;
    FramePtr decoded{av_frame_alloc()};  // the decoder's next frame
    size_t queued = 0;                   // frames of the track waiting to be handed out
    bool ended = false;                  // the decoder has given its last frame
    double start = 0;                    // seconds after the earliest heard track's start

    int firstRate = 0;  // of the first decoded frame
    AVChannelLayout firstLayout{};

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

// Failures of the machine, not of the file: a track they keep from opening is
// not damage, and leaving it out would make a shorter or quieter note.
bool outOfResources(int error) {
    return error == AVERROR(ENOMEM) || error == AVERROR(EMFILE) || error == AVERROR(ENFILE);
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

// Where the stream starts in seconds, when the file says.
std::optional<double> startOf(const AVStream& stream) {
    if (stream.start_time == AV_NOPTS_VALUE) return std::nullopt;
    const double start = static_cast<double>(stream.start_time) * av_q2d(stream.time_base);
    return std::isfinite(start) ? std::optional<double>(start) : std::nullopt;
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

size_t frameBytes(const AVFrame& frame) {
    return static_cast<size_t>(frame.nb_samples) * static_cast<size_t>(frame.ch_layout.nb_channels) *
           static_cast<size_t>(std::max(av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame.format)), 1));
}

// An MP4 or QuickTime edit list that cuts the encoder's priming shows as
// skip-samples side data on the track's first packet; the length it states then
// ends the audio, which ffmpeg 5.1's demuxer does not do by itself.
bool cutsByEditList(const AVFormatContext& format, const AVPacket& first) {
    const std::string_view name = format.iformat ? format.iformat->name : "";
    return name.starts_with("mov,") &&
           av_packet_get_side_data(&first, AV_PKT_DATA_SKIP_SAMPLES, nullptr) != nullptr;
}

// Reads the container rejects in a row before a file of several tracks counts
// as ended: a track whose tables point past the end rejects every read of its
// own, between the others' (a second of AAC at 96 kHz is under 100 packets).
constexpr int kRejectionsOfSeveral = 4096;
// How far prime() reads ahead, and what it holds at most.
constexpr double kPrimeSeconds = 1.0;
constexpr size_t kPrimeBytes = size_t{64} << 20;
// A track starting this close to where prime() stopped may still be on its way.
constexpr double kPrimeMargin = 0.5;

}  // namespace

MediaDecoder::MediaDecoder(const fs::path& file, std::stop_token stop)
    : stop_(std::move(stop)), packet_(av_packet_alloc()), current_(av_frame_alloc()) {
    routeFFmpegLog();
    checkStop();
    if (!packet_ || !current_) outOfMemory();
    format_ = openFormat(file, stop_);
    std::vector<int> audio;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio.push_back(static_cast<int>(i));
    if (audio.empty()) throw Error(Error::Kind::noAudio, "no audio track");

    std::string firstRefusal;
    Error::Kind refusalKind = Error::Kind::refused;
    std::vector<std::unique_ptr<Track>> opened(format_->nb_streams);
    std::vector<int> decodable;
    for (int index : audio) {
        Error::Kind kind = Error::Kind::refused;
        std::string why;
        if (auto track = openTrack(index, kind, why, "1")) {
            opened[static_cast<size_t>(index)] = std::move(track);
            decodable.push_back(index);
        } else if (firstRefusal.empty()) {
            firstRefusal = std::move(why);
            refusalKind = kind;
        }
    }
    if (decodable.empty()) throw Error(refusalKind, firstRefusal);

    trackOfStream_.assign(format_->nb_streams, -1);
    const std::vector<int> heard = heardTracks(*format_, decodable);
    if (heard.size() == 1) {
        // One track decodes as the command line decodes it, threaded.
        Error::Kind kind = Error::Kind::refused;
        std::string why;
        if (auto threaded = openTrack(heard.front(), kind, why, "auto"))
            opened[static_cast<size_t>(heard.front())] = std::move(threaded);
    }
    for (int index : heard) {
        trackOfStream_[static_cast<size_t>(index)] = static_cast<int>(tracks_.size());
        tracks_.push_back(std::move(opened[static_cast<size_t>(index)]));
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (trackOfStream_[i] < 0) format_->streams[i]->discard = AVDISCARD_ALL;  // never even read

    // Each track is placed at its own start, counted from the earliest; a start
    // past the file's stated length is no start a player keeps to.
    std::vector<std::optional<double>> starts;
    for (const auto& t : tracks_) starts.push_back(startOf(*t->stream));
    std::optional<double> earliest;
    for (const auto& s : starts)
        if (s && (!earliest || *s < *earliest)) earliest = s;
    origin_ = earliest.value_or(0);
    const double length = format_->duration > 0 ? static_cast<double>(format_->duration) / AV_TIME_BASE : 0;
    for (size_t t = 0; t < tracks_.size(); ++t)
        if (starts[t] && *starts[t] - origin_ < length) tracks_[t]->start = *starts[t] - origin_;
}

MediaDecoder::~MediaDecoder() = default;

AVStream* MediaDecoder::stream(size_t track) const {
    return tracks_[track]->stream;
}
AVCodecContext* MediaDecoder::codec(size_t track) const {
    return tracks_[track]->codec.get();
}
bool MediaDecoder::ended(size_t track) const {
    return tracks_[track]->ended && tracks_[track]->queued == 0;
}
double MediaDecoder::startSeconds(size_t track) const {
    return tracks_[track]->start;
}
int MediaDecoder::firstRate(size_t track) const {
    return tracks_[track]->firstRate;
}
const AVChannelLayout* MediaDecoder::firstLayout(size_t track) const {
    return tracks_[track]->firstRate > 0 ? &tracks_[track]->firstLayout : nullptr;
}

size_t MediaDecoder::soundingTracks() const {
    return static_cast<size_t>(std::count_if(tracks_.begin(), tracks_.end(), [&](const auto& t) {
        return t->firstRate > 0 || (!flushed_ && t->start + kPrimeMargin >= readSeconds_);
    }));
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

// The decoder of the stream, with `threads` ("1" or "auto"); none, with why,
// when it cannot be decoded.
std::unique_ptr<MediaDecoder::Track> MediaDecoder::openTrack(int index, Error::Kind& refusal, std::string& why,
                                                             const char* threads) {
    AVStream* st = format_->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        refusal = Error::Kind::noDecoder;
        why = "no decoder for the audio codec " + std::string(avcodec_get_name(st->codecpar->codec_id));
        return nullptr;
    }
    auto track = std::make_unique<Track>();
    if (!track->decoded) outOfMemory();
    track->stream = st;
    track->codec.reset(avcodec_alloc_context3(codec));
    if (!track->codec) outOfMemory();
    AVCodecContext* ctx = track->codec.get();
    if (int err = avcodec_parameters_to_context(ctx, st->codecpar); err < 0) {
        if (outOfResources(err)) throw Error(Error::Kind::decoding, ffmpegErrorText(err));
        why = ffmpegErrorText(err);
        return nullptr;
    }
    ctx->pkt_timebase = st->time_base;
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "threads", threads, 0);
    const int err = avcodec_open2(ctx, codec, &opts);
    av_dict_free(&opts);
    if (outOfResources(err)) throw Error(Error::Kind::decoding, ffmpegErrorText(err));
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
    track->stated = statedSeconds(*format_, *st);
    if (ctx->sample_rate > 0) track->padding = paddingSeconds(*ctx, ctx->sample_rate);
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
        if (!ready_.empty()) {
            auto [track, frame] = std::move(ready_.front());
            ready_.pop_front();
            readyBytes_ -= std::min(readyBytes_, frameBytes(*frame));
            --tracks_[track]->queued;
            av_frame_move_ref(current_.get(), frame.get());
            ++handedOut_;
            return Frame{current_.get(), track};
        }
        if (flushed_) {
            if (handedOut_ == 0 && firstSkipped_ != 0)
                throw Error(Error::Kind::decoding, ffmpegErrorText(firstSkipped_));
            return std::nullopt;
        }
        pull();
    }
}

void MediaDecoder::prime() {
    if (primed_) return;
    primed_ = true;
    auto allStarted = [&] {
        return std::all_of(tracks_.begin(), tracks_.end(), [](const auto& t) { return t->firstRate > 0; });
    };
    while (!flushed_ && !allStarted() && readSeconds_ < kPrimeSeconds && readyBytes_ < kPrimeBytes) pull();
}

// One packet read and decoded, or at the end every decoder flushed; false
// once there is nothing more.
bool MediaDecoder::pull() {
    if (flushed_) return false;
    if (!inputDone_) {
        checkStop();
        const int err = av_read_frame(format_.get(), packet_.get());
        if (err < 0) {
            checkStop();
            // At the end, or where the container cannot go on: what came before is
            // kept. Of several tracks, one whose tables are damaged must not end
            // the others, so a file of several reads on past a short run of rejections.
            if (err != AVERROR_EOF) skip(err);
            const int bearable = tracks_.size() > 1 ? kRejectionsOfSeveral : 1;
            if (++readRejections_ >= bearable) inputDone_ = true;
            return true;
        }
        readRejections_ = 0;
        const int index = packet_->stream_index;
        const int t = index >= 0 && static_cast<size_t>(index) < trackOfStream_.size()
                          ? trackOfStream_[static_cast<size_t>(index)]
                          : -1;
        if (t >= 0) {
            Track& track = *tracks_[static_cast<size_t>(t)];
            const int64_t stamp = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
            if (stamp != AV_NOPTS_VALUE) {
                const double at = static_cast<double>(stamp) * av_q2d(track.stream->time_base) - origin_;
                if (std::isfinite(at)) readSeconds_ = std::max(readSeconds_, at);
            }
            if (!track.firstPacketRead) {
                track.firstPacketRead = true;
                track.editListCut = cutsByEditList(*format_, *packet_);
            }
            const int sent = avcodec_send_packet(track.codec.get(), packet_.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) skip(sent);
            drain(static_cast<size_t>(t));
        }
        av_packet_unref(packet_.get());
        return true;
    }
    for (size_t t = 0; t < tracks_.size(); ++t) {
        if (int err = avcodec_send_packet(tracks_[t]->codec.get(), nullptr); err < 0 && err != AVERROR_EOF)
            skip(err);
        drain(t);
        endOf(t);
    }
    flushed_ = true;
    return !ready_.empty();
}

// Takes every frame the track's decoder has now.
void MediaDecoder::drain(size_t t) {
    Track& track = *tracks_[t];
    for (;;) {
        const int err = avcodec_receive_frame(track.codec.get(), track.decoded.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return;
        if (err < 0) {
            skip(err);
            continue;
        }
        AVFrame* decoded = track.decoded.get();
        if (decoded->nb_samples <= 0) {
            av_frame_unref(decoded);
            continue;
        }
        if (!usableFrame(*decoded)) {
            av_frame_unref(decoded);
            skip(AVERROR_INVALIDDATA);
            continue;
        }
        if (track.firstRate == 0) {
            track.firstRate = decoded->sample_rate;
            if (av_channel_layout_copy(&track.firstLayout, &decoded->ch_layout) < 0) outOfMemory();
        }
        FramePtr frame(av_frame_alloc());
        if (!frame) outOfMemory();
        av_frame_move_ref(frame.get(), decoded);
        take(t, std::move(frame));
    }
}

void MediaDecoder::hand(size_t t, FramePtr frame) {
    readyBytes_ += frameBytes(*frame);
    ++tracks_[t]->queued;
    ready_.emplace_back(t, std::move(frame));
}

// Hands the frame out, or holds it back while it may be padding past the
// length an edit list states.
void MediaDecoder::take(size_t t, FramePtr frame) {
    Track& track = *tracks_[t];
    const int rate = frame->sample_rate;
    const double before = track.decodedSeconds;
    track.decodedSeconds += static_cast<double>(frame->nb_samples) / rate;
    if (track.padding <= 0) track.padding = paddingSeconds(*track.codec, rate);
    const bool withinStated = track.decodedSeconds <= track.stated + 0.5 / rate;
    if (!track.editListCut || !track.trusted || !(track.stated > 0) || (track.held.empty() && withinStated)) {
        hand(t, std::move(frame));
        return;
    }
    if (track.held.empty())
        track.keepOfFirstHeld = static_cast<int>(
            std::clamp<double>(std::round((track.stated - before) * rate), 0, frame->nb_samples));
    track.held.push_back(std::move(frame));
    if (track.decodedSeconds - track.stated > track.padding) {
        track.trusted = false;
        for (FramePtr& held : track.held) hand(t, std::move(held));
        track.held.clear();
    }
}

// At the track's end what it held back was padding: only the part of the
// first held frame within the stated length is kept.
void MediaDecoder::endOf(size_t t) {
    Track& track = *tracks_[t];
    track.ended = true;
    if (track.held.empty()) return;
    if (track.keepOfFirstHeld > 0) {
        track.held.front()->nb_samples = track.keepOfFirstHeld;
        hand(t, std::move(track.held.front()));
    }
    track.held.clear();
}

}  // namespace quorilo::stt
