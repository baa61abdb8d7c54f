#include "stt/media_mixdown.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stt/frame_resampler.h"
#include "stt/media_decoder.h"

namespace quorilo::stt {

namespace {
// How far behind what the demuxer has read a track may lag and still be
// waited for: far past how closely any container interleaves its tracks.
constexpr double kLagSeconds = 10.0;
}  // namespace

MediaMixdown::MediaMixdown(MediaDecoder& media, AVSampleFormat format, int rate,
                           const AVChannelLayout& layout, bool monoAtFullLevel)
    : media_(media), format_(format), channels_(layout.nb_channels), rate_(rate) {
    // Several tracks are summed as float and converted once summed.
    const AVSampleFormat each = media.trackCount() > 1 ? AV_SAMPLE_FMT_FLT : format;
    for (size_t i = 0; i < media.trackCount(); ++i)
        resamplers_.push_back(std::make_unique<FrameResampler>(each, rate, layout, monoAtFullLevel));
    flushed_.assign(media.trackCount(), false);
    reached_.assign(media.trackCount(), 0);
    sounded_.assign(media.trackCount(), false);
    if (media.trackCount() > 1) {
        media.prime();
        gain_ = 1.0f / static_cast<float>(std::max<size_t>(media.soundingTracks(), 1));
        for (size_t t = 0; t < reached_.size(); ++t)
            reached_[t] = static_cast<size_t>(std::llround(media.startSeconds(t) * rate));
    }
}

MediaMixdown::~MediaMixdown() = default;

namespace {
// Whether any track has decoded a frame.
bool anyDecoded(MediaDecoder& media) {
    media.prime();
    for (size_t i = 0; i < media.trackCount(); ++i)
        if (media.firstRate(i) > 0) return true;
    return false;
}
}  // namespace

int MediaMixdown::highestRate(MediaDecoder& media) {
    const bool decoded = anyDecoded(media);
    int rate = 0;
    for (size_t i = 0; i < media.trackCount(); ++i)
        rate = std::max(rate, decoded ? media.firstRate(i) : media.codec(i)->sample_rate);
    return rate;
}

AVChannelLayout MediaMixdown::widestLayout(MediaDecoder& media) {
    const bool decoded = anyDecoded(media);
    const AVChannelLayout* widest = nullptr;
    for (size_t i = 0; i < media.trackCount(); ++i) {
        const AVChannelLayout* layout = decoded ? media.firstLayout(i) : &media.codec(i)->ch_layout;
        if (layout && (!widest || layout->nb_channels > widest->nb_channels)) widest = layout;
    }
    AVChannelLayout layout{};
    av_channel_layout_copy(&layout, widest);
    return layout;
}

size_t MediaMixdown::next() {
    return resamplers_.size() == 1 ? nextOfOne() : nextOfSeveral();
}

size_t MediaMixdown::nextOfOne() {
    FrameResampler& resampler = *resamplers_.front();
    while (!done_) {
        int count = 0;
        if (const auto decoded = media_.next()) {
            count = resampler.convert(decoded->frame);
            if (count < 0) {
                media_.reject(count);
                continue;
            }
        } else {
            count = resampler.convert(nullptr);  // what the resampler still holds
            done_ = true;
        }
        if (count > 0) {
            data_ = resampler.data();
            return static_cast<size_t>(count);
        }
    }
    return 0;
}

size_t MediaMixdown::nextOfSeveral() {
    for (;;) {
        flushEnded();
        // Complete: every track still playing has reached it.
        // A track that lags this far behind what the demuxer has read has
        // ended or pauses; its sound, when it comes, follows what is released.
        const double read = media_.readSeconds() - kLagSeconds;
        const size_t silentUpTo = read > 0 ? static_cast<size_t>(read * rate_) : 0;
        size_t complete = std::numeric_limits<size_t>::max(), longest = 0;
        bool playing = false;
        for (size_t t = 0; t < reached_.size(); ++t) {
            if (sounded_[t]) longest = std::max(longest, reached_[t]);  // a start alone makes no sound
            if (!flushed_[t]) {
                complete = std::min(complete, std::max(reached_[t], silentUpTo));
                playing = true;
            }
        }
        complete = std::min(complete, longest);
        if (complete > base_) return release(complete - base_);
        if (!playing) return 0;
        if (const auto decoded = media_.next()) {
            const int count = resamplers_[decoded->track]->convert(decoded->frame);
            if (count < 0)
                media_.reject(count);
            else
                addAt(decoded->track, count);
        }
    }
}

// A track that has ended adds what its resampler still holds, once.
void MediaMixdown::flushEnded() {
    for (size_t t = 0; t < flushed_.size(); ++t) {
        if (flushed_[t] || !media_.ended(t)) continue;
        addAt(t, resamplers_[t]->convert(nullptr));
        flushed_[t] = true;
    }
}

void MediaMixdown::addAt(size_t track, int frames) {
    if (frames <= 0) return;
    const auto* samples = reinterpret_cast<const float*>(resamplers_[track]->data());
    const size_t channels = static_cast<size_t>(channels_);
    const size_t at = (reached_[track] - base_) * channels, count = static_cast<size_t>(frames) * channels;
    if (mix_.size() < at + count) mix_.resize(at + count, 0.0f);
    for (size_t i = 0; i < count; ++i) mix_[at + i] += samples[i] * gain_;
    reached_[track] += static_cast<size_t>(frames);
    sounded_[track] = true;
}

// Hands out the first `frames` frames of the mix, within full scale.
size_t MediaMixdown::release(size_t frames) {
    const size_t count = frames * static_cast<size_t>(channels_);
    if (mix_.size() < count) mix_.resize(count, 0.0f);  // before a late track starts, silence
    auto limited = [](float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; };
    if (format_ == AV_SAMPLE_FMT_S16) {
        outShort_.resize(count);
        for (size_t i = 0; i < count; ++i)
            outShort_[i] =
                static_cast<int16_t>(std::clamp(std::lrint(limited(mix_[i]) * 32768.0f), -32768L, 32767L));
        data_ = reinterpret_cast<const uint8_t*>(outShort_.data());
    } else {
        outFloat_.resize(count);
        std::transform(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(count), outFloat_.begin(),
                       limited);
        data_ = reinterpret_cast<const uint8_t*>(outFloat_.data());
    }
    mix_.erase(mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(count));
    base_ += frames;
    for (size_t& reached : reached_) reached = std::max(reached, base_);
    return frames;
}

}  // namespace quorilo::stt
