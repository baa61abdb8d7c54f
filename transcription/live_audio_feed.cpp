/*
 * Mixes several capture streams into one 16 kHz mono timeline that the reader takes in windows and
 * trims from the front. samples_[i] is the audio at absolute position base_ + i, and pos_ holds
 * where each source writes next. append() picks a converter under the lock, converts without it,
 * then locks again to add the result. Nothing is accepted until reset() has been called, and a
 * change of generation_ discards conversions still under way.
 */
#include "transcription/live_audio_feed.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

namespace quorilo::transcription {

// One source's conversion to 16 kHz mono float: libswresample with a matrix that
// averages the channels, or a plain copy when the input already is the output.
class LiveAudioFeed::Converter {
public:
    explicit Converter(const AudioBufferView& format) : format_(format) {
        // Returning early leaves valid_ false, and append() then drops the buffer without storing
        // the converter.
        if (format.sampleRate <= 0 || format.channels <= 0 || !format.data) return;
        passThrough_ = format.type == AudioBufferView::SampleType::float32 && format.channels == 1 &&
                       format.sampleRate == kRate;
        if (passThrough_) {
            valid_ = true;
            return;
        }
        AVChannelLayout in{}, out{};
        av_channel_layout_default(&in, format.channels);
        av_channel_layout_default(&out, 1);
        if (swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_FLT, kRate, &in, sampleFormat(format), format.sampleRate, 0,
                                nullptr) < 0)
            return;
        // One output row with equal weights: four channels get 0.25 each, so the mix cannot exceed
        // the loudest input.
        std::vector<double> matrix(format.channels, 1.0 / format.channels);
        // The matrix has to be set before swr_init(), which builds the mixing from it.
        if (swr_set_matrix(swr_, matrix.data(), format.channels) < 0 || swr_init(swr_) < 0) return;
        valid_ = true;
    }
    ~Converter() { swr_free(&swr_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return valid_; }
    const AudioBufferView& format() const { return format_; }

    // Converts one buffer; resampler state carries over to the source's next one.
    std::vector<float> convert(const AudioBufferView& b) {
        if (passThrough_) {
            const auto* p = static_cast<const float*>(b.data[0]);
            return std::vector<float>(p, p + b.frames);
        }
        // Output size follows the rate ratio: 480 frames at 48000 Hz give 160, plus 64 spare for
        // rounding and samples the resampler still held.
        const double scaled = static_cast<double>(b.frames) * kRate / b.sampleRate;
        const int capacity = static_cast<int>(static_cast<uint32_t>(scaled)) + 64;
        std::vector<float> out(static_cast<size_t>(capacity));
        uint8_t* dst = reinterpret_cast<uint8_t*>(out.data());
        int n = swr_convert(swr_, &dst, capacity, reinterpret_cast<const uint8_t**>(const_cast<const void**>(b.data)),
                            static_cast<int>(b.frames));
        // A negative count is a conversion error and yields an empty result, which append() skips.
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }

private:
    static AVSampleFormat sampleFormat(const AudioBufferView& f) {
        switch (f.type) {
            case AudioBufferView::SampleType::int16: return f.planar ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S16;
            case AudioBufferView::SampleType::int32: return f.planar ? AV_SAMPLE_FMT_S32P : AV_SAMPLE_FMT_S32;
            case AudioBufferView::SampleType::float32: break;
        }
        return f.planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    }

    // Kept for comparing formats; convert() reads the audio from its own argument, not from this
    // view's data.
    AudioBufferView format_;
    SwrContext* swr_ = nullptr;
    bool passThrough_ = false;
    bool valid_ = false;
};

LiveAudioFeed::LiveAudioFeed() = default;
LiveAudioFeed::~LiveAudioFeed() = default;

void LiveAudioFeed::append(const AudioBufferView& buffer, int source) {
    if (buffer.frames == 0) return;
    // Shared ownership keeps the converter alive if reset() or clear() empties the map during the
    // conversion.
    std::shared_ptr<Converter> converter;
    uint64_t generation;
    {
        std::lock_guard guard(lock_);
        if (!accepting_) return;
        generation = generation_;
        auto it = converters_.find(source);
        // A source whose format changes gets a new converter but keeps its place in pos_.
        if (it != converters_.end() && it->second->format().sameFormat(buffer)) {
            converter = it->second;
        } else {
            auto made = std::make_shared<Converter>(buffer);
            if (!made->valid()) return;
            converters_[source] = made;
            converter = std::move(made);
        }
    }
    // The conversion runs outside the lock; one source is fed from one thread.
    std::vector<float> out = converter->convert(buffer);
    if (out.empty()) return;
    if (conversionHook_) conversionHook_();
    const auto n = static_cast<int64_t>(out.size());

    std::lock_guard guard(lock_);
    // The state may have changed while the lock was free; audio from before a reset must not enter
    // the new timeline.
    if (!accepting_ || generation != generation_) return;
    int64_t& position = pos_[source];
    const int64_t start = position;
    // Advances by the full length even when part of the buffer falls before base_, so the source
    // stays aligned.
    position = start + n;
    const auto count = static_cast<int64_t>(samples_.size());
    // With base_ 16000, start 15900 and 160 samples, i begins at 100 and the last 60 are added
    // from index 0.
    int64_t i = std::max<int64_t>(0, base_ - start);  // samples before base were trimmed away
    for (; i < n; ++i) {
        const int64_t index = start + i - base_;
        if (index >= count) {
            // Past the end there is nothing to add to: any gap is filled with silence and the rest
            // appended in one go.
            samples_.resize(static_cast<size_t>(index), 0.0f);
            samples_.insert(samples_.end(), out.begin() + i, out.end());
            break;
        }
        samples_[static_cast<size_t>(index)] += out[static_cast<size_t>(i)];
    }
}

int64_t LiveAudioFeed::readable() const {
    std::lock_guard guard(lock_);
    if (pos_.empty()) return 0;
    int64_t fastest = 0;
    for (const auto& [source, p] : pos_) fastest = std::max(fastest, p);
    int64_t result = fastest;
    for (const auto& [source, p] : pos_)
        if (p >= fastest - kLagAllowance) result = std::min(result, p);
    return result;
}

std::vector<float> LiveAudioFeed::window(int64_t from, int64_t to) const {
    std::lock_guard guard(lock_);
    // The range is cut to what is held, so the result may be shorter and start later than asked:
    // with base_ 100, a request for 90 to 120 returns 20 samples from position 100.
    const int64_t lo = std::max<int64_t>(from - base_, 0);
    const int64_t hi = std::min<int64_t>(to - base_, static_cast<int64_t>(samples_.size()));
    if (lo >= hi) return {};
    return std::vector<float>(samples_.begin() + lo, samples_.begin() + hi);
}

void LiveAudioFeed::trim(int64_t upTo) {
    std::lock_guard guard(lock_);
    // Never drops more than is held, so base_ moves exactly by the samples removed; a position at
    // or before base_ changes nothing.
    const int64_t k = std::min<int64_t>(upTo - base_, static_cast<int64_t>(samples_.size()));
    if (k <= 0) return;
    samples_.erase(samples_.begin(), samples_.begin() + k);
    base_ += k;
}

void LiveAudioFeed::reset() {
    std::lock_guard guard(lock_);
    samples_.clear();
    base_ = 0;
    pos_.clear();
    converters_.clear();
    accepting_ = true;
    ++generation_;
}

// Frees the audio and converters but leaves pos_ and base_, so readable() still reports the
// positions reached until reset().
void LiveAudioFeed::clear() {
    std::lock_guard guard(lock_);
    accepting_ = false;
    samples_.clear();
    converters_.clear();
    ++generation_;
}

void LiveAudioFeed::stopInput() {
    std::lock_guard guard(lock_);
    accepting_ = false;
    ++generation_;
}

int64_t LiveAudioFeed::base() const {
    std::lock_guard guard(lock_);
    return base_;
}

size_t LiveAudioFeed::bufferedCount() const {
    std::lock_guard guard(lock_);
    return samples_.size();
}

}  // namespace quorilo::transcription
