#pragma once
// The transcription hook: drafts study cards once per note, after its first
// finished transcript has been saved. Called on the main thread by the batch
// transcriber and by the adoption of a live transcript; reports nothing.
#include <cstdint>
#include <functional>
#include <optional>

#include "stt/transcript.h"

namespace quorilo::study {

class StudyStore;

namespace StudyBridge {

// The note's transcript: the library's cache, else its file (then cached).
using TranscriptSource = std::function<std::optional<stt::Transcript>(int64_t)>;

void afterTranscribe(int64_t noteId, StudyStore& store, const TranscriptSource& transcript);

}  // namespace StudyBridge
}  // namespace quorilo::study
