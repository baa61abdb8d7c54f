#include "capture/capture_writer.h"

namespace quorilo::capture {

CaptureWriter::CaptureWriter(const std::filesystem::path& file, int sampleRate, int channels, int bitRate,
                             Handoff handoff)
    : writer_(file, sampleRate, channels,
              library::M4AWriter::Options{.bitRate = bitRate, .fragmented = true, .exclusive = true}),
      handoff_(std::move(handoff)),
      rate_(sampleRate),
      channels_(channels) {}

void CaptureWriter::write(const float* interleaved, size_t frames) {
    if (frames == 0) return;
    if (!broken_) {
        try {
            writer_.write(interleaved, frames);
        } catch (const std::exception&) {
            // A full disk or a lost file: the encoder's state is unknown now, so
            // the file keeps what it has and the live feed goes on alone.
            broken_ = true;
        }
    }
    if (!handoff_) return;
    const void* planes[] = {interleaved};
    handoff_(audio::AudioBufferView{planes, audio::AudioBufferView::SampleType::float32, false, rate_, channels_,
                                    frames});
}

void CaptureWriter::finish() {
    if (broken_) return;
    try {
        writer_.finish();
    } catch (const std::exception&) {
    }
}

}  // namespace quorilo::capture
