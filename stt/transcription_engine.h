#pragma once
// The speech-to-text engine interface. Engines are shared objects held by
// reference (std::shared_ptr). Operations that wait block the calling thread and
// are meant for worker threads; cancellation is cooperative through the stop token.
#include <filesystem>
#include <span>
#include <stop_token>

#include "stt/engine_info.h"
#include "stt/stt_options.h"
#include "stt/stt_progress.h"
#include "stt/transcript.h"

namespace quorilo::stt {

class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    virtual EngineInfo info() const = 0;
    // True once transcribe can run without prepare.
    virtual bool isReady() = 0;
    // Loads, downloads or installs what the engine needs.
    virtual void prepare(const ProgressCallback& progress = {}, std::stop_token stop = {}) = 0;
    // Transcribes 16 kHz mono float samples.
    virtual Transcript transcribe(std::span<const float> samples, const STTOptions& options,
                                  const ProgressCallback& progress = {}, std::stop_token stop = {}) = 0;
    // Transcribes an audio or video file. The default loads the file with
    // AudioLoader at 16 kHz and transcribes the samples; a load failure is passed on.
    virtual Transcript transcribeFile(const std::filesystem::path& file, const STTOptions& options,
                                      const ProgressCallback& progress = {}, std::stop_token stop = {});
    // Releases what prepare loaded. Never fails.
    virtual void unload() = 0;
};

}  // namespace quorilo::stt
