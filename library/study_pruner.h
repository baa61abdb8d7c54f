#pragma once
// What the library needs of the study store: when notes are deleted for good,
// the study data of notes and folders that no longer exist is dropped. The
// study subsystem supplies the real one (Library::setStudyPruner).
#include <cstdint>
#include <set>

namespace quorilo::library {

class StudyPruner {
public:
    virtual ~StudyPruner() = default;
    // liveNotes: every remaining note, trashed ones included; liveFolders: every folder.
    virtual void prune(const std::set<int64_t>& liveNotes, const std::set<int64_t>& liveFolders) = 0;
};

}  // namespace quorilo::library
