/*
 * Keeps the study data in memory and writes the whole of it to study.json after each change. The
 * constructor loads the file and records how a failed load limits later saves: an unreadable file
 * blocks them, while an undecodable one is first moved aside. addCards and prune change the
 * memory, then save, then signal dataChanged. A failed save does not undo the change; it is
 * reported by saveFailed, and the next save writes everything again.
 */
#include "study/study_store.h"

#include <system_error>
#include <unordered_set>

#include "library/atomic_file.h"
#include "library/corrupt_file.h"
#include "library/installed.h"
#include "stt/json_util.h"
#include "stt/private_temp.h"
#include "stt/text_util.h"
#include "study/unicode_text.h"

namespace quorilo::study {

StudyStore::StudyStore(std::filesystem::path directory, library::Clock clock, QObject* parent)
    : QObject(parent), url_(std::move(directory) / "study" / "study.json"), clock_(std::move(clock)) {
    library::makePrivateDirectory(url_.parent_path());  // a failure shows at the first save
    library::removeStaleTemporaries(url_.parent_path());
    try {
        const auto bytes = library::readWholeFile(url_);
        // When there is no file, nothing is decoded and the store starts empty without a load
        // problem.
        if (bytes) data_ = studyDataFromJson(stt::json::parse(*bytes));
    } catch (const std::system_error& e) {
        // It is there but cannot be read: it may be fine, so it is never replaced.
        data_ = StudyData{};
        loadProblem_ = std::string("cannot be read, changes will not be saved: ") + e.what();
        saveBlocked_ = true;
    } catch (const std::exception& e) {
        data_ = StudyData{};
        // The file was read but its content does not decode. It stays in place until the first
        // save, so merely starting the program does not move it.
        loadProblem_ = e.what();
        mustSetAside_ = true;
    }
}

StudyStore& StudyStore::shared() { return library::Installed<StudyStore>::require("StudyStore"); }

void StudyStore::install(StudyStore* instance) { library::Installed<StudyStore>::install(instance); }

void StudyStore::save() {
    std::optional<std::string> error;
    try {
        // Thrown inside the try block so that a blocked save is reported like any other failure.
        if (saveBlocked_) throw std::runtime_error("the study file could not be read and is left untouched");
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link whose target is gone still counts as
        // existing. The error code argument keeps a failed lookup from throwing.
        if (mustSetAside_ && std::filesystem::exists(std::filesystem::symlink_status(url_, ec))) {
            setAside_ = library::setAsideCorruptFile(url_, clock_());
        }
        // Cleared only once the old file is out of the way. If setting it aside throws, the flag
        // stays and the write is skipped, so the old content is not overwritten.
        mustSetAside_ = false;
        library::writeFileAtomically(url_, stt::json::dumpCompact(toJson(data_)));
    } catch (const std::exception& e) {
        error = e.what();  // the data in memory stays authoritative for this run
    }
    // A failure is signalled when its text differs from that of the previous save. The same error
    // twice in a row emits once; after a successful save in between, it emits again.
    const bool isNew = error && error != saveError_;
    saveError_ = std::move(error);
    if (isNew) emit saveFailed(QString::fromStdString("cannot save the study file: " + *saveError_));
}

// Skips a candidate whose front the note already has, including one added earlier in the same
// call. With "DNA" stored, the candidates "dna", "RNA" and "rna" add only "RNA".
void StudyStore::addCards(int64_t noteId, const std::vector<StudyText::DraftCard>& candidates) {
    // Fronts compare as Unicode lower case in normal form C, so "Tế" written
    // either way is the same front.
    auto key = [](const std::string& front) { return utext::nfc(utext::lower(front)); };
    std::unordered_set<std::string> seen;
    for (const auto& c : data_.cards) {
        // Only this note's cards count; another note may have the same front.
        if (c.noteId == noteId) seen.insert(key(c.front));
    }
    for (const auto& candidate : candidates) {
        if (!seen.insert(key(candidate.front)).second) continue;
        // The review state keeps its defaults, so a new card starts with ease 2.5, no repetitions
        // and dueAt 0.
        StudyCard card;
        card.id = stt::newUUID();
        card.noteId = noteId;
        card.front = stt::text::validUtf8(candidate.front);  // the file must stay writable
        card.back = stt::text::validUtf8(candidate.back);
        card.atMs = candidate.atMs;
        card.kind = candidate.kind;
        card.createdAt = library::msSince1970(clock_());
        data_.cards.push_back(std::move(card));
    }
    // Set even if no card was added; afterTranscribe relies on this mark to draft only once per
    // note.
    data_.generated.insert(noteId);
    save();
    emit dataChanged();
}

// Both sets must be complete: whatever is not listed counts as deleted, so an empty liveNotes
// removes every card. Cards depend on their note, courses on their folder.
void StudyStore::prune(const std::set<int64_t>& liveNotes, const std::set<int64_t>& liveFolders) {
    const bool cardDied = std::any_of(data_.cards.begin(), data_.cards.end(),
                                      [&](const StudyCard& c) { return !liveNotes.contains(c.noteId); });
    const bool courseDied = std::any_of(data_.courses.begin(), data_.courses.end(),
                                        [&](const Course& c) { return !liveFolders.contains(c.folderId); });
    if (!cardDied && !courseDied) return;
    std::erase_if(data_.cards, [&](const StudyCard& c) { return !liveNotes.contains(c.noteId); });
    std::erase_if(data_.courses, [&](const Course& c) { return !liveFolders.contains(c.folderId); });
    std::erase_if(data_.quizzes, [&](const QuizScore& q) { return !liveNotes.contains(q.noteId); });
    std::erase_if(data_.generated, [&](int64_t id) { return !liveNotes.contains(id); });
    save();
    emit dataChanged();
}

}  // namespace quorilo::study
