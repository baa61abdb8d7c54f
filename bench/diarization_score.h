#pragma once
// Scoring diarizer turns against reference turns for the benchmarks: 10 ms
// frames, a collar around reference edges left unscored, hypothesis speakers
// mapped greedily one-to-one onto reference speakers by overlap (enough for a
// benchmark summary; the tests use the exact mapping).
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "stt/speaker_diarizer.h"

namespace quorilo::bench {

struct DiarizationScore {
    double speech = 0;     // scored reference speech, frames
    double detection = 0;  // speech missed plus non-speech given a speaker, frames
    double confusion = 0;  // speech given a speaker other than its voice's, frames
    double errorRate() const { return speech > 0 ? (detection + confusion) / speech : 0; }
};

inline DiarizationScore score(const std::vector<stt::SpeakerTurn>& ref, const std::vector<stt::SpeakerTurn>& hyp,
                              double collar = 0.25) {
    const double step = 0.01;
    double end = 0;
    for (const auto& t : ref) end = std::max(end, t.end);
    for (const auto& t : hyp) end = std::max(end, t.end);
    const size_t n = size_t(end / step) + 1;
    auto paint = [&](const std::vector<stt::SpeakerTurn>& turns) {
        std::vector<int64_t> l(n, -1);
        for (const auto& t : turns)
            for (size_t f = size_t(t.start / step + 0.5); f < n && (double(f) + 0.5) * step < t.end; ++f) l[f] = t.speaker;
        return l;
    };
    const auto r = paint(ref), h = paint(hyp);
    std::vector<bool> scored(n, true);
    for (const auto& t : ref)
        for (double e : {t.start, t.end})
            for (size_t f = size_t(std::max(0.0, e - collar) / step); f < n && double(f) * step < e + collar; ++f)
                scored[f] = false;
    std::map<std::pair<int64_t, int64_t>, double> overlap;
    DiarizationScore s;
    for (size_t f = 0; f < n; ++f) {
        if (!scored[f]) continue;
        if (r[f] >= 0) s.speech += 1;
        if ((r[f] >= 0) != (h[f] >= 0)) s.detection += 1;
        if (r[f] >= 0 && h[f] >= 0) overlap[{h[f], r[f]}] += 1;
    }
    std::vector<std::pair<double, std::pair<int64_t, int64_t>>> pairs;
    double both = 0;
    for (const auto& [k, v] : overlap) {
        pairs.push_back({v, k});
        both += v;
    }
    std::sort(pairs.rbegin(), pairs.rend());
    std::set<int64_t> usedH, usedR;
    double matched = 0;
    for (const auto& [v, k] : pairs)
        if (!usedH.count(k.first) && !usedR.count(k.second)) {
            usedH.insert(k.first);
            usedR.insert(k.second);
            matched += v;
        }
    s.confusion = both - matched;
    return s;
}

// Turns from a file of "speaker start end" lines.
inline std::vector<stt::SpeakerTurn> readTurns(const std::string& path) {
    std::vector<stt::SpeakerTurn> turns;
    std::ifstream in(path);
    stt::SpeakerTurn t;
    while (in >> t.speaker >> t.start >> t.end) turns.push_back(t);
    return turns;
}

// Whether the command line starts with `flag`; if so, drops it from argc/argv.
inline bool takeLeadingFlag(int& argc, char**& argv, const std::string& flag) {
    if (argc < 2 || argv[1] != flag) return false;
    argv[1] = argv[0];
    --argc;
    ++argv;
    return true;
}

inline size_t distinctSpeakers(const std::vector<stt::SpeakerTurn>& turns) {
    std::set<int64_t> speakers;
    for (const auto& t : turns) speakers.insert(t.speaker);
    return speakers.size();
}

}  // namespace quorilo::bench
