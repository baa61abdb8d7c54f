#pragma once
// Energy-based voice-activity detection over feature frames: a threshold set
// between the recording's own noise floor and its loud frames, with short
// pauses bridged and clicks dropped.
#include <cstddef>
#include <span>
#include <vector>

namespace quorilo::stt::voiceprint {

struct VadParameters {
    double minDynamicRangeDb = 12;  // loud frames must stand this far above the floor to count as speech
    double quietestSpeechDb = -55;  // a recording whose loud frames stay below this holds no speech
    double thresholdShare = 0.3;    // threshold placed this share of the way from floor to loud frames
    size_t bridgeFrames = 35;       // pauses shorter than this stay inside the region
    size_t minRegionFrames = 20;    // shorter bursts are dropped
    size_t padFrames = 5;           // widen each region (onsets and tails are quiet)
};

// A stretch of speech, frame indices [begin, end).
struct SpeechRegion {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const SpeechRegion&) const = default;
};

struct VadResult {
    std::vector<SpeechRegion> regions;  // time-ordered, disjoint
    std::vector<bool> loud;             // per frame: above the threshold (before bridging)
};

VadResult detectSpeech(std::span<const float> energyDb, const VadParameters& parameters = {});

}  // namespace quorilo::stt::voiceprint
