#pragma once
// Progress reports of long toolkit operations.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorilo::stt {

struct STTProgress {
    enum class Phase { downloading, loading, transcribing, diarizing, finished };

    Phase phase = Phase::loading;
    std::optional<double> fraction;
    std::optional<std::string> partialText;

    bool operator==(const STTProgress&) const = default;
};

std::string_view toString(STTProgress::Phase phase);
std::optional<STTProgress::Phase> phaseFromString(std::string_view value);

// May be called from any thread; an empty function means no callback.
using ProgressCallback = std::function<void(const STTProgress&)>;

// (Two overloads rather than a defaulted optional text: g++ 12 warns, wrongly, about
// moving a disengaged optional string in optimised sanitised builds.)
inline void report(const ProgressCallback& cb, STTProgress::Phase phase,
                   std::optional<double> fraction = std::nullopt) {
    if (!cb) return;
    STTProgress p;
    p.phase = phase;
    p.fraction = fraction;
    cb(p);
}

inline void report(const ProgressCallback& cb, STTProgress::Phase phase, std::optional<double> fraction,
                   std::optional<std::string> partialText) {
    if (!cb) return;
    STTProgress p;
    p.phase = phase;
    p.fraction = fraction;
    p.partialText = std::move(partialText);
    cb(p);
}

}  // namespace quorilo::stt
