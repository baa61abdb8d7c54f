#pragma once
// The notes library: every note and folder in memory, kept in library.json, with
// the per-note transcript and AI-result files and a transcript cache. Main
// thread only. Observable: notesChanged, foldersChanged and
// transcriptVersionChanged fire only when the value really changed.
//
// Stored files that exist but cannot be decoded are never written over: the
// library file (at load), an AI-results file (before saveAI) and a transcript
// file (before saveTranscript) are moved aside as "<name>.corrupt-<time>", and
// loadProblems() reports what happened. Anything else at a store path (a FIFO,
// a device, a folder, a file too large to be ours) is kept aside the same way.
// Every string a note, transcript or AI result brings is made valid UTF-8 as it
// enters, so the library never holds what it could not save.
#include <QObject>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/ai_results.h"
#include "library/date.h"
#include "library/note.h"
#include "library/paths.h"
#include "library/study_pruner.h"
#include "stt/transcript.h"

namespace quorilo::library {

enum class SortOrder { newest, oldest, title, longest };

// A stored file that could not be read.
struct LoadProblem {
    std::filesystem::path file;
    std::optional<std::filesystem::path> keptAs;  // where the undecodable content now is
    std::string reason;
};

class Library : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kTrashRetentionSeconds = 30LL * 24 * 3600;
    static constexpr size_t kPreviewLength = 220;

    // Loads the library file, returns interrupted jobs to the queue and purges
    // old trash. collationLocale orders titles (empty: the user's locale).
    explicit Library(const Paths& paths, Clock clock = systemClock(), StudyPruner* pruner = nullptr,
                     std::string collationLocale = {}, QObject* parent = nullptr);
    ~Library() override;

    // The program's library over Paths::shared(); made and loaded on first use.
    static Library& shared();

    const std::vector<Note>& notes() const { return notes_; }
    const std::vector<Folder>& folders() const { return folders_; }
    int64_t transcriptVersion() const { return transcriptVersion_; }
    const Paths& paths() const { return paths_; }

    std::vector<Note> live() const;
    std::optional<Note> note(int64_t id) const;
    // Makes the id unique (raising it by one while taken), appends, saves.
    int64_t add(Note note);
    // Applies the change to the first note with the id and saves. A non-finite
    // progress or rtf is refused (the field keeps its value).
    void update(int64_t id, const std::function<void(Note&)>& change);
    // In memory only; a non-finite value is refused.
    void setProgress(int64_t id, double p);
    std::vector<Note> search(std::string_view query);
    std::vector<Note> sorted(std::vector<Note> notes, SortOrder by) const;
    void trash(const std::vector<int64_t>& ids);
    void deleteForever(const std::vector<int64_t>& ids);
    int64_t deleteAudio(const std::vector<int64_t>& ids);

    std::optional<stt::Transcript> transcript(int64_t id);
    void saveTranscript(int64_t id, const stt::Transcript& t);
    void saveAI(int64_t id, const AIResults& r);
    // The note's AI results as the AI pane reads them (empty when missing or undecodable).
    AIResults aiResults(int64_t id) const;

    // The audio file of a note when its stored name is a plain file name.
    std::optional<std::filesystem::path> audioPath(const Note& n) const { return n.audioPath(paths_.audio()); }
    bool hasAudio(const Note& n) const { return n.hasAudio(paths_.audio()); }

    // Writes library.json whole and atomically; errors are kept in lastSaveError()
    // and announced by saveFailed when they first appear.
    void save();
    std::optional<std::string> lastSaveError() const { return saveError_; }
    const std::vector<LoadProblem>& loadProblems() const { return problems_; }

    // The study store's prune. A prune that came due before one was set is
    // made at once when it is set.
    void setStudyPruner(StudyPruner* pruner);

signals:
    void notesChanged();
    void foldersChanged();
    void transcriptVersionChanged();
    // A stored file could not be decoded and was kept aside (or left untouched).
    void loadProblem(const QString& message);
    // A write of the library file (when its error is new), of a transcript or of
    // AI results failed: the user must hear of it, changes may not last.
    void saveFailed(const QString& message);

private:
    void load();
    void purgeTrash();
    void removeFiles(const Note& n);
    void prune();
    void bumpTranscriptVersion();
    void report(LoadProblem p);
    void reportSaveFailure(const std::string& message);
    // Moves an existing undecodable file aside before it is written over; false
    // when it must not be written (it could not be kept aside).
    bool keepAsideIfUndecodable(const std::filesystem::path& file, const std::function<void(std::string_view)>& decode);
    Note* find(int64_t id);
    const std::u16string& foldedTranscript(int64_t id, const stt::Transcript& t);

    const Paths& paths_;
    Clock clock_;
    StudyPruner* pruner_ = nullptr;
    bool prunePending_ = false;
    std::string collationLocale_;
    std::filesystem::path file_;
    std::vector<Note> notes_;
    std::vector<Folder> folders_;
    int64_t transcriptVersion_ = 0;
    std::unordered_map<int64_t, stt::Transcript> cache_;
    std::unordered_map<int64_t, std::u16string> foldedCache_;
    std::vector<LoadProblem> problems_;
    std::optional<std::string> saveError_;
    bool saveBlocked_ = false;
};

}  // namespace quorilo::library
