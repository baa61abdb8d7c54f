/*
 * Passes a finished note's id on to the study bridge, with a lookup that reads its transcript from
 * the library.
 */
#include "transcription/study_hook.h"

#include "library/library.h"
#include "study/study_bridge.h"
#include "study/study_store.h"

namespace quorilo::transcription {

void StudyHook::afterTranscribe(int64_t noteId) {
    library::Library* library = library_;
    study::StudyBridge::afterTranscribe(noteId, *store_, [library](int64_t id) { return library->transcript(id); });
}

}  // namespace quorilo::transcription
