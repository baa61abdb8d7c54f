#pragma once
// Small transcript builders shared by the study tests.
#include <optional>
#include <string>
#include <vector>

#include "stt/transcript.h"

namespace quorilo::study::testing {

inline stt::Segment seg(int64_t id, double start, double end, std::string text,
                        std::optional<int64_t> speaker = std::nullopt) {
    stt::Segment s;
    s.id = id;
    s.start = start;
    s.end = end;
    s.text = std::move(text);
    s.speakerId = speaker;
    return s;
}

// One segment per text, 5 s apart (each 4 s long).
inline std::vector<stt::Segment> segs(const std::vector<std::string>& texts, double step = 5) {
    std::vector<stt::Segment> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        out.push_back(seg(static_cast<int64_t>(i), static_cast<double>(i) * step, static_cast<double>(i) * step + 4,
                          texts[i]));
    }
    return out;
}

}  // namespace quorilo::study::testing
