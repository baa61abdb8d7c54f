#pragma once
// The transcribers' hook into study: once a note's transcript is saved, the
// study store drafts its cards.
#include <cstdint>

#include "transcription/transcriber.h"

namespace quorilo::study {
class StudyStore;
}

namespace quorilo::transcription {

class StudyHook final : public TranscriptionHook {
public:
    // Over the given store, reading transcripts from the given library.
    StudyHook(study::StudyStore& store, library::Library& library) : store_(&store), library_(&library) {}

    void afterTranscribe(int64_t noteId) override;

private:
    study::StudyStore* store_;
    library::Library* library_;
};

}  // namespace quorilo::transcription
