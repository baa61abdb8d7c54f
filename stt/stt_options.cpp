/*
 * Maps tasks and progress phases to fixed names and back; names must match exactly, case included,
 * and an unknown one gives nullopt.
 */
#include "stt/stt_options.h"

#include "stt/stt_progress.h"

namespace quorilo::stt {

std::string_view toString(STTTask task) {
    return task == STTTask::transcribe ? "transcribe" : "translateToEnglish";
}

std::optional<STTTask> sttTaskFromString(std::string_view value) {
    if (value == "transcribe") return STTTask::transcribe;
    if (value == "translateToEnglish") return STTTask::translateToEnglish;
    return std::nullopt;
}

std::string_view toString(STTProgress::Phase phase) {
    switch (phase) {
        case STTProgress::Phase::downloading: return "downloading";
        case STTProgress::Phase::loading: return "loading";
        case STTProgress::Phase::transcribing: return "transcribing";
        case STTProgress::Phase::diarizing: return "diarizing";
        case STTProgress::Phase::finished: return "finished";
    }
    return "loading";
}

std::optional<STTProgress::Phase> phaseFromString(std::string_view value) {
    // Each phase is compared through toString, so its spelling lives in one place. A new phase
    // must be added to this list as well as to the switch, or its name could not be read back.
    for (auto p : {STTProgress::Phase::downloading, STTProgress::Phase::loading, STTProgress::Phase::transcribing,
                   STTProgress::Phase::diarizing, STTProgress::Phase::finished})
        if (toString(p) == value) return p;
    return std::nullopt;
}

}  // namespace quorilo::stt
