#pragma once
// The diarizer interface and the records it carries.
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "stt/stt_progress.h"

namespace quorilo::stt {

struct SpeakerTurn {
    int64_t speaker = 0;  // any integer, not necessarily from 0 or without gaps
    double start = 0;
    double end = 0;
    bool operator==(const SpeakerTurn&) const = default;
};

nlohmann::json toJson(const SpeakerTurn&);
SpeakerTurn speakerTurnFromJson(const nlohmann::json&);

struct SpeakerDiarizationOptions {
    std::optional<int64_t> numberOfSpeakers;  // none: the diarizer decides
    bool operator==(const SpeakerDiarizationOptions&) const = default;
};

class SpeakerDiarizer {
public:
    virtual ~SpeakerDiarizer() = default;
    virtual std::string id() const = 0;
    virtual void prepare(const ProgressCallback& progress = {}, std::stop_token stop = {}) = 0;
    virtual std::vector<SpeakerTurn> diarize(std::span<const float> samples, const SpeakerDiarizationOptions& options,
                                             std::stop_token stop = {}) = 0;
};

}  // namespace quorilo::stt
