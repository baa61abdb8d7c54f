#pragma once
// From labelled windows to speaker turns: each speech frame takes the label of
// the window centred nearest to it, speaker changes inside a stretch of speech
// are moved to the frame where one voice model gives way to the other, short
// runs are folded into their neighbours, and a speaker's turns that are only a
// breath apart become one.
#include <cstddef>
#include <vector>

#include "stt/engines/voiceprint_embedding.h"
#include "stt/engines/voiceprint_features.h"
#include "stt/engines/voiceprint_vad.h"
#include "stt/speaker_diarizer.h"

namespace quorilo::stt::voiceprint {

struct TurnParameters {
    size_t minRunFrames = 40;     // 0.4 s: shorter runs inside speech are taken as a neighbour's
    size_t joinGapFrames = 60;    // 0.6 s: a speaker's turns closer than this become one
};

// Turns, time-ordered and disjoint, speakers numbered 0, 1, 2 ... by first
// appearance. Every label of `labels` keeps at least one turn.
std::vector<SpeakerTurn> buildTurns(const FeatureFrames& features, const VadResult& vad,
                                    const std::vector<EmbeddingWindow>& windows, const std::vector<int>& labels,
                                    const TurnParameters& parameters = {});

}  // namespace quorilo::stt::voiceprint
