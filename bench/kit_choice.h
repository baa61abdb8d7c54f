#pragma once
// The diarizer a bench runs, by its leading flag: none, the shipped kit;
// --learned, the long windows compared in the learned voice projection
// (KitParameters::learned); --separations, voices counted by fixed separations
// of window centroids alone, as before the frame models; --frames, by the frame
// models without the windows' pitch as a second witness, as before it; --count,
// the shipped kit with the count chosen over the whole recording once it finds
// more than one voice (CountByContrast).
#include <string>

#include "diarization_score.h"
#include "stt/engines/voiceprint_kit.h"

namespace quorilo::bench {

inline stt::voiceprint::KitParameters takeKitChoice(int& argc, char**& argv) {
    if (takeLeadingFlag(argc, argv, "--learned")) return stt::voiceprint::KitParameters::learned();
    stt::voiceprint::KitParameters p;
    if (takeLeadingFlag(argc, argv, "--separations")) p.clustering.frameComparison.reset();
    if (takeLeadingFlag(argc, argv, "--frames")) p.clustering.samePitch.reset();
    if (takeLeadingFlag(argc, argv, "--count")) p.clustering.countByContrast = stt::voiceprint::CountByContrast{};
    return p;
}

}  // namespace quorilo::bench
