#pragma once
// One-call batch transcription: prepares the engine when needed, transcribes the
// file, finds and assigns speakers when a diarizer is given, and records how long
// each stage took. Holds no state and owns neither the engine nor the diarizer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>

#include "stt/speaker_diarizer.h"
#include "stt/stt_options.h"
#include "stt/stt_progress.h"
#include "stt/transcript.h"
#include "stt/transcription_engine.h"

namespace quorilo::stt::STTPipeline {

// Monotonic time in nanoseconds; the default reads std::chrono::steady_clock.
using MonotonicClock = std::function<uint64_t()>;

// Blocking; meant for a worker thread. Every failure is the failing stage's own
// error, passed on unchanged; cancellation is noticed inside the stages.
Transcript transcribe(const std::filesystem::path& file, TranscriptionEngine& engine, const STTOptions& options,
                      SpeakerDiarizer* diarizer = nullptr, const SpeakerDiarizationOptions& diarization = {},
                      const ProgressCallback& progress = {}, std::stop_token stop = {},
                      const MonotonicClock& clock = {});

}  // namespace quorilo::stt::STTPipeline
