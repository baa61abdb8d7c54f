#pragma once
// The engines and the diarizer that the benchmark programs can run, by id.
#include <memory>
#include <string>
#include <vector>

#include "stt/speaker_diarizer.h"
#include "stt/transcription_engine.h"

namespace quorilo::bench {

// The engine with that id, or nullptr when there is none.
std::shared_ptr<stt::TranscriptionEngine> makeEngine(const std::string& id);
// Every id makeEngine knows.
std::vector<std::string> engineIds();
// The diarizer used for --diarize.
std::shared_ptr<stt::SpeakerDiarizer> makeDiarizer();

}  // namespace quorilo::bench
