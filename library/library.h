#pragma once
// The notes library: every note and folder in memory, kept in library.json, with
// the per-note transcript and AI-result files and a transcript cache. Main
// thread only. Observable: noteChanged(id) when one note changed in place,
// notesChanged when notes were added, trashed or removed, foldersChanged and
// transcriptVersionChanged; each fires only when the value really changed.
//
// Saves are written by a thread of their own in the order they were made (see
// LibraryWriter); flush() waits for them. A change of a note's progress alone
// is saved a few seconds later together with whatever follows, not at once.
// Searches look into transcripts through an in-memory index built off the
// main thread at load (see SearchIndex).
//
// Stored files that exist but cannot be decoded are never written over: the
// library file (at load), an AI-results file (before saveAI) and a transcript
// file (before saveTranscript) are moved aside as "<name>.corrupt-<time>", and
// loadProblems() reports what happened. Anything else at a store path (a FIFO,
// a device, a folder, a file too large to be ours) is kept aside the same way.
// Every string a note, transcript or AI result brings is made valid UTF-8 as it
// enters, so the library never holds what it could not save.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/ai_results.h"
#include "library/date.h"
#include "library/note.h"
#include "library/paths.h"
#include "library/search_index.h"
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

class LibraryWriter;

// A search's notes, and whether every note's transcript could be looked into.
struct SearchResult {
    std::vector<int64_t> ids;
    bool complete = true;
};

class Library : public QObject {
    Q_OBJECT
public:
    static constexpr int64_t kTrashRetentionSeconds = 30LL * 24 * 3600;
    static constexpr size_t kPreviewLength = 220;
    // How long a progress-only change waits for its save.
    static constexpr std::chrono::milliseconds kProgressSaveDelay{5000};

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
    // The first note with the id in place (no copy); valid until the next change.
    const Note* lookup(int64_t id) const;
    // Makes the id unique (raising it by one while taken), appends, saves.
    int64_t add(Note note);
    // Applies the change to the first note with the id and saves (a change of
    // the progress alone: within kProgressSaveDelay). A non-finite progress or
    // rtf is refused (the field keeps its value).
    void update(int64_t id, const std::function<void(Note&)>& change);
    // In memory only; a non-finite value is refused.
    void setProgress(int64_t id, double p);
    // Every matching note; waits for the transcript index when it is still being built.
    std::vector<Note> search(std::string_view query);
    // The same ids, newest first, without waiting: notes whose transcript is not
    // indexed yet match on their other fields only, and the result says it is
    // incomplete (searchIndexComplete follows).
    SearchResult searchAvailable(std::string_view query);
    bool searchIndexComplete() const { return index_.complete(); }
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

    // The regular files in the audio folder that no note, live or trashed,
    // names: left by a note that was lost (another program wrote library.json
    // over it). Read at launch, before any import reserves a file there. None
    // while the library file could not be read (its notes may name them).
    std::vector<std::filesystem::path> unnamedAudioFiles() const;

    // Hands library.json to the writer (whole and atomic, off the main thread);
    // errors are kept in lastSaveError() once the write ended and announced by
    // saveFailed (on the main thread) when they first appear.
    void save();
    // Waits until every save made so far is on disk.
    void flush();
    // The same, for at most `limit` (the quit cannot wait for ever on a hung
    // disk): false when a write was still running then.
    bool flushFor(std::chrono::milliseconds limit);
    std::optional<std::string> lastSaveError() const;
    // Successful writes of library.json so far (measurements, tests).
    uint64_t fileWrites() const;
    const std::vector<LoadProblem>& loadProblems() const { return problems_; }

    // The study store's prune. A prune that came due before one was set is
    // made at once when it is set.
    void setStudyPruner(StudyPruner* pruner);

signals:
    void noteChanged(qint64 id);
    void notesChanged();
    void foldersChanged();
    void transcriptVersionChanged();
    // A stored file could not be decoded and was kept aside (or left untouched).
    void loadProblem(const QString& message);
    // A write of the library file (when its error is new), of a transcript or of
    // AI results failed: the user must hear of it, changes may not last.
    void saveFailed(const QString& message);
    // Every transcript is now in the search index.
    void searchIndexCompleted();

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
    void reindexPositions();
    void changed(int64_t id);
    // On the main thread after each write of library.json.
    void writeEnded(const std::optional<std::string>& error);
    // Matching live notes in result order; `complete` false when some transcripts were not indexed yet.
    std::vector<const Note*> matching(std::string_view query, bool wait, bool& complete);
    struct FoldedFields {
        std::u16string title, memo;
        std::vector<std::u16string> tags;
    };
    const FoldedFields& foldedFields(const Note& n);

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
    std::unordered_map<int64_t, size_t> positions_;  // id -> index of its first note
    std::unordered_map<int64_t, FoldedFields> foldedFields_;
    std::vector<LoadProblem> problems_;
    std::optional<std::string> saveError_;
    bool saveBlocked_ = false;
    QTimer progressSave_;
    std::unique_ptr<LibraryWriter> writer_;
    SearchIndex index_;  // last: its worker stops first
};

}  // namespace quorilo::library
