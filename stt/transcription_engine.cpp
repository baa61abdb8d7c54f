/*
 * Supplies the default file transcription, which loads the whole recording into memory before the
 * engine's own transcribe runs and reports no progress while loading.
 */
#include "stt/transcription_engine.h"

#include "stt/audio_loader.h"

namespace quorilo::stt {

Transcript TranscriptionEngine::transcribeFile(const std::filesystem::path& file, const STTOptions& options,
                                               const ProgressCallback& progress, std::stop_token stop) {
    std::vector<float> samples = AudioLoader::loadSamples(file, AudioLoader::sampleRate, stop);
    return transcribe(samples, options, progress, stop);
}

}  // namespace quorilo::stt
