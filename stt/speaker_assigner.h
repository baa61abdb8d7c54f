#pragma once
// Joins a diarizer's speaker turns with an engine's transcript: every word gets
// the speaker whose turn covers it best, segments are cut where the speaker
// changes, short blips are folded back, and speakers are renumbered from 0.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stt/speaker_diarizer.h"
#include "stt/transcript.h"

namespace quorilo::stt::SpeakerAssigner {

// The transcript with speakers; unchanged when there are no turns.
Transcript assign(std::span<const SpeakerTurn> turns, const Transcript& transcript);

// The speaker of the turn that overlaps start..end most, else of the nearest turn.
// turns must be sorted by start.
std::optional<int64_t> speaker(double start, double end, std::span<const SpeakerTurn> turns);

// Word texts joined: concatenated and trimmed of blanks when any carries its own
// leading blank (Whisper's tokens), else joined with one blank, except between
// two words of scripts written without spaces.
std::string joinWords(std::span<const std::string> texts);

}  // namespace quorilo::stt::SpeakerAssigner
