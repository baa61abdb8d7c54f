#pragma once
// Trivial stand-ins that exercise the pipeline without a speech model: an engine
// that reports every loud second as the word "sound", and a diarizer that gives
// the audio to its speakers in equal turns.
#include "stt/speaker_diarizer.h"
#include "stt/transcription_engine.h"

namespace quorilo::bench {

class EnergyTestEngine : public stt::TranscriptionEngine {
public:
    stt::EngineInfo info() const override;
    bool isReady() override { return ready_; }
    void prepare(const stt::ProgressCallback& progress, std::stop_token stop) override;
    stt::Transcript transcribe(std::span<const float> samples, const stt::STTOptions& options,
                               const stt::ProgressCallback& progress, std::stop_token stop) override;
    void unload() override { ready_ = false; }

private:
    bool ready_ = false;
};

class EvenSplitTestDiarizer : public stt::SpeakerDiarizer {
public:
    std::string id() const override { return "test.evensplit"; }
    void prepare(const stt::ProgressCallback&, std::stop_token) override {}
    std::vector<stt::SpeakerTurn> diarize(std::span<const float> samples,
                                          const stt::SpeakerDiarizationOptions& options,
                                          std::stop_token stop) override;
};

}  // namespace quorilo::bench
