#pragma once
// The live transcriber's input: captured buffers of several streams, converted to
// 16 kHz mono float and summed into one timeline by absolute sample position.
// append() runs on the capture threads; everything else on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/audio_buffer_view.h"

namespace quorilo::transcription {

using audio::AudioBufferView;

class LiveAudioFeed {
public:
    static constexpr int kRate = 16000;
    // A stream further behind the fastest one than this is ignored by readable().
    static constexpr int64_t kLagAllowance = 32000;

    LiveAudioFeed();
    ~LiveAudioFeed();
    LiveAudioFeed(const LiveAudioFeed&) = delete;
    LiveAudioFeed& operator=(const LiveAudioFeed&) = delete;

    void append(const AudioBufferView& buffer, int source);
    int64_t readable() const;
    std::vector<float> window(int64_t from, int64_t to) const;
    void trim(int64_t upTo);
    void reset();
    void clear();
    // Stops taking audio but keeps what is buffered (the end of a recording).
    void stopInput();

    // For tests and diagnostics.
    int64_t base() const;
    size_t bufferedCount() const;

    // Called between a buffer's conversion and its entry into the timeline; lets
    // tests interleave a reset with an append in flight.
    void setConversionHookForTesting(std::function<void()> hook) { conversionHook_ = std::move(hook); }

    class Converter;

private:
    mutable std::mutex lock_;
    std::vector<float> samples_;
    int64_t base_ = 0;
    std::map<int, int64_t> pos_;
    std::map<int, std::shared_ptr<Converter>> converters_;
    bool accepting_ = false;
    // Bumped by reset/clear/stopInput so a conversion that began before them
    // never lands in the new timeline.
    uint64_t generation_ = 0;
    std::function<void()> conversionHook_;
};

}  // namespace quorilo::transcription
