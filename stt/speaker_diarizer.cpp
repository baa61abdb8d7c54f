/*
 * Converts a speaker turn to and from a JSON object with the keys speaker, start and end, passing
 * both times through json::finite when writing.
 */
#include "stt/speaker_diarizer.h"

#include "stt/json_util.h"

namespace quorilo::stt {

nlohmann::json toJson(const SpeakerTurn& t) {
    return {{"speaker", t.speaker}, {"start", json::finite(t.start, "start")}, {"end", json::finite(t.end, "end")}};
}

SpeakerTurn speakerTurnFromJson(const nlohmann::json& j) {
    json::requireObject(j, "turn");
    return {json::requireInt(j, "speaker"), json::requireNumber(j, "start"), json::requireNumber(j, "end")};
}

}  // namespace quorilo::stt
