/*
 * Runs the stages in a fixed order: prepare the engine if needed, transcribe, optionally find and
 * merge speakers, then attach timings and report the end. Times are differences between readings
 * of one clock, which the caller can replace. An exception from a stage leaves at once, so no
 * finished report follows it.
 */
#include "stt/stt_pipeline.h"

#include <chrono>

#include "stt/audio_loader.h"
#include "stt/speaker_assigner.h"

namespace quorilo::stt::STTPipeline {

namespace {
uint64_t steadyNow() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The subtraction is unsigned, so to must not be earlier than from; readings 1,500,000,000 apart
// give 1.5.
double seconds(uint64_t from, uint64_t to) { return static_cast<double>(to - from) / 1e9; }
}  // namespace

Transcript transcribe(const std::filesystem::path& file, TranscriptionEngine& engine, const STTOptions& options,
                      SpeakerDiarizer* diarizer, const SpeakerDiarizationOptions& diarization,
                      const ProgressCallback& progress, std::stop_token stop, const MonotonicClock& clock) {
    const MonotonicClock now = clock ? clock : MonotonicClock(steadyNow);

    double loadTime = 0;
    if (!engine.isReady()) {
        const uint64_t before = now();
        engine.prepare(progress, stop);
        loadTime = seconds(before, now());
    }

    // With a diarizer the audio is decoded once here and both stages share it;
    // without one the engine reads the file by its own rule.
    std::vector<float> samples;
    Transcript transcript;
    uint64_t start = 0;
    if (diarizer) {
        samples = AudioLoader::loadSamples(file, AudioLoader::sampleRate, stop);
        // Timing starts after decoding, so processingTime leaves out the file loading here, but
        // includes whatever reading transcribeFile does in the other branch.
        start = now();
        transcript = engine.transcribe(samples, options, progress, stop);
    } else {
        start = now();
        transcript = engine.transcribeFile(file, options, progress, stop);
    }
    const double processingTime = seconds(start, now());

    std::optional<double> diarizationTime;
    if (diarizer) {
        if (progress) progress(STTProgress{STTProgress::Phase::diarizing});
        const uint64_t diarizeStart = now();
        // Preparation falls inside the measured span, as does the assignment below, so
        // diarizationTime covers more than diarize() itself.
        diarizer->prepare(progress, stop);
        const std::vector<SpeakerTurn> turns = diarizer->diarize(samples, diarization, stop);
        transcript = SpeakerAssigner::assign(turns, transcript);
        diarizationTime = seconds(diarizeStart, now());
    }

    // Set last because assign() replaces the whole transcript. Without a diarizer diarizationTime
    // stays empty rather than 0.
    transcript.metrics = TranscriptionMetrics{loadTime, processingTime, transcript.duration, diarizationTime};
    if (progress) progress(STTProgress{STTProgress::Phase::finished, 1.0});
    return transcript;
}

}  // namespace quorilo::stt::STTPipeline
