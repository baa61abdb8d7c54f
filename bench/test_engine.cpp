/*
 * Judges audio by loudness alone: transcribe cuts it into windows of sampleRate samples, turns
 * each loud window into one word and each run of loud windows into one segment. It throws unless
 * prepare has set the ready flag, which unload clears again. The diarizer keeps no state and uses
 * only the audio's length.
 */
#include "test_engine.h"

#include <cmath>

#include "stt/audio_loader.h"
#include "stt/stt_error.h"

namespace quorilo::bench {

using namespace quorilo::stt;

EngineInfo EnergyTestEngine::info() const {
    return EngineInfo{"test.energy", std::nullopt, "Energy test engine", std::nullopt, true, false, false, false, true};
}

void EnergyTestEngine::prepare(const ProgressCallback& progress, std::stop_token) {
    report(progress, STTProgress::Phase::loading, 1.0);
    ready_ = true;
}

Transcript EnergyTestEngine::transcribe(std::span<const float> samples, const STTOptions& options,
                                        const ProgressCallback& progress, std::stop_token stop) {
    if (!ready_) throw STTError::modelNotReady();
    if (samples.empty()) throw STTError::emptyAudio();
    const size_t window = static_cast<size_t>(AudioLoader::sampleRate);
    Transcript t;
    t.engineId = info().engineId;
    t.language = options.language.value_or("en");
    t.duration = AudioLoader::duration(samples);
    Segment current;
    // Does nothing without gathered words, so a row of quiet windows adds no empty segments. Ids
    // are the segment's index, from 0.
    auto close = [&] {
        if (current.words.empty()) return;
        current.id = static_cast<int64_t>(t.segments.size());
        current.start = current.words.front().start;
        current.end = current.words.back().end;
        current.text.clear();
        for (const Word& w : current.words) current.text += (current.text.empty() ? "" : " ") + w.text;
        t.segments.push_back(std::move(current));
        // A moved-from segment has unspecified contents, so start the next one fresh.
        current = Segment{};
    };
    for (size_t start = 0; start < samples.size(); start += window) {
        if (stop.stop_requested()) throw STTError::cancelled();
        // The last window may be shorter, so the mean below divides by its real length.
        const size_t end = std::min(samples.size(), start + window);
        double energy = 0;
        for (size_t i = start; i < end; ++i) energy += double(samples[i]) * samples[i];
        const double rms = std::sqrt(energy / double(end - start));
        if (rms > 0.01) {
            current.words.push_back(Word{"sound", double(start) / window, double(end) / window, float(std::min(1.0, rms))});
        } else {
            close();
        }
        report(progress, STTProgress::Phase::transcribing, double(end) / double(samples.size()));
    }
    // Audio that ends loud has no quiet window after it to close its last segment.
    close();
    return t;
}

std::vector<SpeakerTurn> EvenSplitTestDiarizer::diarize(std::span<const float> samples,
                                                        const SpeakerDiarizationOptions& options, std::stop_token) {
    // No stated number means two speakers; zero or less becomes one, which keeps the divisions
    // below valid.
    const int64_t speakers = std::max<int64_t>(1, options.numberOfSpeakers.value_or(2));
    const double total = AudioLoader::duration(samples);
    std::vector<SpeakerTurn> turns;
    // With 10 s and two speakers the turns are 0 to 5 and 5 to 10.
    for (int64_t k = 0; k < speakers; ++k)
        turns.push_back({k, total * double(k) / double(speakers), total * double(k + 1) / double(speakers)});
    return turns;
}

}  // namespace quorilo::bench
