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

inline void report(const ProgressCallback& cb, STTProgress::Phase phase,
                   std::optional<double> fraction = std::nullopt,
                   std::optional<std::string> partialText = std::nullopt) {
    if (cb) cb(STTProgress{phase, fraction, std::move(partialText)});
}

}  // namespace quorilo::stt
