#pragma once
// The study file study/study.json under the program's folder: every change is
// made in memory and the whole file written at once, atomically.
//
// A study file that exists but cannot be decoded (or is no regular file) is
// never written over: the store starts empty, and before its first save it moves
// the old file aside ("study.json.corrupt-<UTC time>") so courses, quizzes and
// cards can be recovered. When that move fails, the store keeps its changes in
// memory only. A file that cannot be read at all (permissions, I/O errors) is
// left as it is: nothing is saved over it this run, and every save says so.
#include <QObject>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "library/date.h"
#include "library/study_pruner.h"
#include "study/study_data.h"
#include "study/study_text.h"

namespace quorilo::study {

class StudyStore : public QObject, public library::StudyPruner {
    Q_OBJECT
public:
    explicit StudyStore(std::filesystem::path directory, library::Clock clock = library::systemClock(),
                        QObject* parent = nullptr);

    // The store the application installed (app/Services builds it and makes it
    // the library's study pruner); main thread.
    static StudyStore& shared();
    static void install(StudyStore* instance);

    const StudyData& data() const { return data_; }
    const std::filesystem::path& file() const { return url_; }

    // Adds the candidates whose lower-cased front is new for the note, marks the
    // note as drafted (also when nothing was added) and saves.
    void addCards(int64_t noteId, const std::vector<StudyText::DraftCard>& candidates);
    // Drops the cards, quiz scores and drafted marks of notes that are gone and
    // the courses of folders that are gone; writes only when a card or course died.
    void prune(const std::set<int64_t>& liveNotes, const std::set<int64_t>& liveFolders) override;

    // Why the stored file was not used at start (none when it was fine or missing).
    const std::optional<std::string>& loadProblem() const { return loadProblem_; }
    // Where an undecodable file was moved to, once it has been.
    const std::optional<std::filesystem::path>& setAside() const { return setAside_; }
    // The error of the last save, none after a good one.
    const std::optional<std::string>& lastSaveError() const { return saveError_; }

signals:
    void dataChanged();
    // A save failed with an error other than the last one's: the user must hear of it.
    void saveFailed(const QString& message);

private:
    void save();

    std::filesystem::path url_;
    library::Clock clock_;
    StudyData data_;
    std::optional<std::string> loadProblem_, saveError_;
    std::optional<std::filesystem::path> setAside_;
    bool mustSetAside_ = false;
    bool saveBlocked_ = false;
};

}  // namespace quorilo::study
