#pragma once
// A captured audio buffer as the capture layer hands it over: borrowed memory in
// one of the common PCM layouts. Nothing here owns or copies the samples.
#include <cstddef>

namespace quorilo::audio {

struct AudioBufferView {
    enum class SampleType { float32, int16, int32 };

    // Interleaved: data[0] holds every channel's samples in turn.
    // Planar: data[c] holds channel c.
    const void* const* data = nullptr;
    SampleType type = SampleType::float32;
    bool planar = false;
    int sampleRate = 0;
    int channels = 0;
    size_t frames = 0;

    // Two buffers of the same format share a converter.
    bool sameFormat(const AudioBufferView& o) const {
        return type == o.type && planar == o.planar && sampleRate == o.sampleRate && channels == o.channels;
    }
};

}  // namespace quorilo::audio
