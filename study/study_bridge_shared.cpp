// The hook as the transcribers call it: the shared store and the library.
#include "library/library.h"
#include "study/study_bridge.h"
#include "study/study_store.h"

namespace quorilo::study::StudyBridge {

void afterTranscribe(int64_t noteId) {
    afterTranscribe(noteId, StudyStore::shared(), [](int64_t id) { return library::Library::shared().transcript(id); });
}

}  // namespace quorilo::study::StudyBridge
