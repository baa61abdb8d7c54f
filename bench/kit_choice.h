#pragma once
// The diarizer a bench runs, by its leading flag: none, the shipped kit;
// --learned, the long windows compared in the learned voice projection
// (KitParameters::learned); --separations, voices counted by fixed separations
// of window centroids alone, as before the frame models; --frames, by the frame
// models without the windows' pitch as a second witness, as before it;
// --pairwise, the frame models and the pitch joining pairs of clusters until
// every pair is apart, without the count then chosen over the whole recording
// (CountByContrast), as before it.
#include <string>

#include "diarization_score.h"
#include "stt/engines/voiceprint_kit.h"

namespace quorilo::bench {

inline stt::voiceprint::KitParameters takeKitChoice(int& argc, char**& argv) {
    if (takeLeadingFlag(argc, argv, "--learned")) return stt::voiceprint::KitParameters::learned();
    stt::voiceprint::KitParameters p;
    if (takeLeadingFlag(argc, argv, "--separations")) p.clustering.frameComparison.reset();
    if (takeLeadingFlag(argc, argv, "--frames")) {
        p.clustering.samePitch.reset();
        p.clustering.countByContrast.reset();
    }
    if (takeLeadingFlag(argc, argv, "--pairwise")) p.clustering.countByContrast.reset();
    return p;
}

}  // namespace quorilo::bench
