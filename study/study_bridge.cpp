/*
 * Drafts cards from a note's transcript, with thirty as the limit, and leaves marking the note to
 * addCards, which does so even when no card results.
 */
#include "study/study_bridge.h"

#include "study/study_store.h"
#include "study/study_text.h"

namespace quorilo::study::StudyBridge {

namespace {
constexpr int kMaxDraftCards = 30;
}

void afterTranscribe(int64_t noteId, StudyStore& store, const TranscriptSource& transcript) {
    if (store.data().generated.contains(noteId)) return;  // drafted once, whatever happened since
    std::optional<stt::Transcript> t;
    try {
        t = transcript(noteId);
    } catch (const std::exception&) {
        // A failed read leaves the note unmarked too, so a later call tries again.
        return;
    }
    if (!t || t->segments.empty()) return;  // unmarked: a later transcription drafts
    store.addCards(noteId, StudyText::draftCards(t->segments, kMaxDraftCards));
}

}  // namespace quorilo::study::StudyBridge
