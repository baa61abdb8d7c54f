/*
 * Loads the stored notes once, then edits them in memory and derives everything else from that
 * list. Edits such as add, update, trash and deleteForever change notes_, bring the tables built
 * from it into step, emit a signal and then queue a copy of the whole list for writing. Those
 * tables are positions_ by id, foldedFields_ for matching, cache_ for transcripts and index_ for
 * search; a change that skips one leaves lookups or searches stale. Transcripts and AI results go
 * straight to their own files on the calling thread, after a check that an existing file may be
 * replaced. Results from worker threads return through queued calls, so members are touched on the
 * object's own thread.
 */
#include "library/library.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include <unicode/locid.h>

#include "library/atomic_file.h"
#include "library/corrupt_file.h"
#include "library/installed.h"
#include "library/library_file.h"
#include "library/library_writer.h"
#include "library/text_match.h"
#include "library/valid_text.h"
#include "stt/json_util.h"

namespace quorilo::library {

namespace fs = std::filesystem;

// The order of the steps matters: positions_ can be filled once load() has set notes_, and the
// purge comes before the file list is made, so the index does not read transcripts of notes that
// are about to go.
Library::Library(const Paths& paths, Clock clock, StudyPruner* pruner, std::string collationLocale, QObject* parent)
    : QObject(parent),
      paths_(paths),
      clock_(std::move(clock)),
      pruner_(pruner),
      collationLocale_(std::move(collationLocale)),
      file_(paths.libraryFile()),
      writer_(std::make_unique<LibraryWriter>(file_)) {
    if (collationLocale_.empty()) collationLocale_ = icu::Locale::getDefault().getName();
    progressSave_.setSingleShot(true);
    progressSave_.setInterval(kProgressSaveDelay);
    connect(&progressSave_, &QTimer::timeout, this, &Library::save);
    writer_->setWritten([this](std::optional<std::string> error) {
        // The callback may run on the writer's thread, so the result is posted to this object's
        // event loop. saveError_ is therefore touched on one thread and needs no lock.
        QMetaObject::invokeMethod(this, [this, error] { writeEnded(error); }, Qt::QueuedConnection);
    });
    load();
    reindexPositions();
    purgeTrash();
    std::vector<std::pair<int64_t, fs::path>> files;
    files.reserve(notes_.size());
    for (const auto& n : notes_) files.emplace_back(n.id, paths_.transcriptFile(n.id));
    index_.build(std::move(files), [this] {
        QMetaObject::invokeMethod(this, [this] { emit searchIndexCompleted(); }, Qt::QueuedConnection);
    });
}

Library::~Library() {
    // A progress change still waiting for its save is not lost at quit.
    if (progressSave_.isActive()) save();
}

Library& Library::shared() {
    // An installed instance wins on every call; the fallback below is built on the first call that
    // finds none.
    if (auto* installed = Installed<Library>::get()) return *installed;  // the application's own (app/Services)
    static Library* instance = new Library(Paths::shared());
    return *instance;
}

void Library::report(LoadProblem p) {
    std::string message = p.file.string() + ": " + p.reason;
    if (p.keptAs) message += " (kept as " + p.keptAs->string() + ")";
    qWarning("Quorilo error: %s", message.c_str());
    // Problems found while the constructor runs are emitted before anyone can have connected to
    // the signal, so the list is what a later caller reads.
    problems_.push_back(std::move(p));
    emit loadProblem(QString::fromStdString(message));
}

void Library::reportSaveFailure(const std::string& message) {
    qWarning("Quorilo error: %s", message.c_str());
    emit saveFailed(QString::fromStdString(message));
}

// Three outcomes are told apart. With neither text nor an unusable file the library starts empty
// and may save; content that cannot be decoded is moved aside, after which saving is allowed; a
// file that can be neither read nor moved sets saveBlocked_, so that an empty library does not
// replace it.
void Library::load() {
    // Writes cut short by an earlier end of the program leave their temporaries.
    for (const fs::path* folder : {&paths_.root(), &paths_.transcripts(), &paths_.ai()})
        removeStaleTemporaries(*folder);
    std::optional<std::string> text;
    std::optional<std::string> unusable;
    try {
        text = readWholeFile(file_);
    } catch (const UnusableFileError& e) {
        unusable = e.what();
    } catch (const std::exception& e) {
        // It exists but cannot be read: start empty and leave it alone.
        saveBlocked_ = true;
        report({file_, std::nullopt, std::string("cannot be read, changes will not be saved: ") + e.what()});
    }
    if (text || unusable) {
        try {
            // An unusable file is turned into a decode error so that both cases share the one
            // handler that moves the file aside.
            if (unusable) throw stt::json::DecodeError(*unusable);
            LibraryStored stored = decodeLibrary(*text);
            // Decoding goes into a local first: if it throws, notes_ and folders_ are both still
            // empty, not half filled.
            notes_ = std::move(stored.notes);
            folders_ = std::move(stored.folders);
        } catch (const stt::json::DecodeError& e) {
            try {
                fs::path aside = setAsideCorruptFile(file_, clock_());
                report({file_, aside, std::string("cannot be decoded: ") + e.what()});
            } catch (const std::exception& moveError) {
                saveBlocked_ = true;
                report({file_, std::nullopt,
                        std::string("cannot be decoded nor kept aside, changes will not be saved: ") + e.what() +
                            "; " + moveError.what()});
            }
        }
    }
    // Jobs that were running when the program last ended go back to the queue.
    for (auto& n : notes_) {
        // The job behind a running status ended with the earlier process, so its partial progress
        // means nothing now. Nothing is saved here; the corrected status reaches the file with the
        // next save.
        if (n.status == TranscriptStatus::running) {
            n.status = TranscriptStatus::queued;
            n.progress = 0;
        }
    }
}

void Library::purgeTrash() {
    // The limit is 30 * 24 * 3600 = 2,592,000 seconds before now. The comparison is strict, so a
    // note trashed exactly that long ago stays until a later launch.
    Date cutoff = clock_() - std::chrono::seconds(kTrashRetentionSeconds);
    std::vector<int64_t> old;
    for (const auto& n : notes_)
        if (n.trashedAt && *n.trashedAt < cutoff) old.push_back(n.id);
    if (!old.empty()) deleteForever(old);
}

void Library::save() {
    // This save carries the whole list, including any progress waiting on the timer, so the
    // delayed save is no longer needed.
    progressSave_.stop();
    if (saveBlocked_) {
        std::optional<std::string> error = "the library file could not be read earlier and is left untouched";
        // The reason is the same text each time, so the first blocked save is announced and the
        // later ones are silent.
        const bool isNew = error != saveError_;
        saveError_ = std::move(error);
        if (isNew) reportSaveFailure("cannot save the library: " + *saveError_);
        return;
    }
    // Only the copy is made here; encoding and writing happen on the writer's thread.
    writer_->submit(LibraryStored{notes_, folders_});
}

void Library::writeEnded(const std::optional<std::string>& error) {
    // A success has no error and clears saveError_. The same failure repeated is announced once,
    // but one that returns after a good write counts as new.
    const bool isNew = error && error != saveError_;
    saveError_ = error;
    if (isNew) reportSaveFailure("cannot save the library: " + *saveError_);
}

// Covers saves already handed to the writer. Unlike flushFor, it does not first submit a progress
// change that is still waiting on the timer.
void Library::flush() { writer_->flush(); }

bool Library::flushFor(std::chrono::milliseconds limit) {
    // A progress change still waiting for its save goes too.
    if (progressSave_.isActive()) save();
    return writer_->flushFor(limit);
}

std::optional<std::string> Library::lastSaveError() const {
    // While saving is blocked nothing reaches the writer, so the reason is found here and not
    // there. It is empty until the first save is tried.
    if (saveBlocked_) return saveError_;
    return writer_->lastError();
}

uint64_t Library::fileWrites() const { return writer_->writes(); }

// Must run after anything that removes or shifts notes, since the table holds indices. try_emplace
// keeps the first of duplicate ids: ids 5, 7, 5 give 5 -> 0 and 7 -> 1.
void Library::reindexPositions() {
    positions_.clear();
    positions_.reserve(notes_.size());
    for (size_t i = 0; i < notes_.size(); ++i) positions_.try_emplace(notes_[i].id, i);
}

// The pointer leads into notes_, so adding or removing notes can leave it dangling. Null for an
// unknown id.
Note* Library::find(int64_t id) {
    auto it = positions_.find(id);
    return it == positions_.end() ? nullptr : &notes_[it->second];
}

const Note* Library::lookup(int64_t id) const {
    auto it = positions_.find(id);
    return it == positions_.end() ? nullptr : &notes_[it->second];
}

void Library::changed(int64_t id) {
    // Dropped before the signal, so a slot that searches at once folds the new title, memo and
    // tags.
    foldedFields_.erase(id);
    emit noteChanged(id);
}

std::vector<fs::path> Library::unnamedAudioFiles() const {
    // A library file that could not be read may name them all: they wait
    // for it to be mended rather than become notes twice.
    for (const LoadProblem& p : problems_)
        if (p.file == file_) return {};
    // Trashed notes count too: their audio has to remain theirs until they are deleted for good.
    std::unordered_set<std::string> named;
    for (const Note& n : notes_)
        if (n.audioFile) named.insert(*n.audioFile);
    std::vector<fs::path> unnamed;
    std::error_code ec;
    // The error_code forms do not throw. A folder that cannot be opened gives an empty list, and
    // an error part way ends the walk with what was found so far.
    for (fs::directory_iterator it(paths_.audio(), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // is_regular_file follows links, so a link to a regular file would pass without the
        // separate symlink test.
        if (it->is_regular_file(kind) && !it->is_symlink(kind) && !named.count(it->path().filename().string()))
            unnamed.push_back(it->path());
    }
    std::sort(unnamed.begin(), unnamed.end());
    return unnamed;
}

std::vector<Note> Library::live() const {
    std::vector<Note> out;
    for (const auto& n : notes_)
        if (n.isLive()) out.push_back(n);
    return out;
}

std::optional<Note> Library::note(int64_t id) const {
    if (const Note* n = lookup(id)) return *n;
    return std::nullopt;
}

int64_t Library::add(Note note) {
    std::unordered_set<int64_t> taken;
    taken.reserve(notes_.size());
    // With 3, 4 and 5 taken, a note arriving as 3 becomes 6.
    for (const auto& n : notes_) taken.insert(n.id);
    while (taken.count(note.id)) ++note.id;
    // The library file cannot hold a non-finite number, and one such value would make every later
    // save fail.
    if (!std::isfinite(note.progress)) note.progress = 0;
    if (note.rtf && !std::isfinite(*note.rtf)) note.rtf.reset();
    makeValid(note);
    notes_.push_back(std::move(note));
    // The id is copied out before the signal, because a slot may change notes_. Saving after the
    // signal also takes in whatever slots changed.
    int64_t id = notes_.back().id;
    positions_.try_emplace(id, notes_.size() - 1);
    emit notesChanged();
    save();
    return id;
}

// Runs the change on the stored note itself, then compares it with a copy taken before to decide
// what to announce and how soon to save. An unknown id does nothing.
void Library::update(int64_t id, const std::function<void(Note&)>& change) {
    Note* n = find(id);
    if (!n) return;
    Note before = *n;
    change(*n);
    // The library file cannot hold a non-finite number: refuse it here rather
    // than fail every later save.
    if (!std::isfinite(n->progress)) {
        // These checks come before the comparisons below, because NaN is unequal even to itself
        // and would make an unchanged note look changed.
        qWarning("Quorilo error: refused a non-finite progress for note %lld", static_cast<long long>(id));
        n->progress = before.progress;
    }
    if (n->rtf && !std::isfinite(*n->rtf)) {
        qWarning("Quorilo error: refused a non-finite real-time factor for note %lld", static_cast<long long>(id));
        n->rtf = before.rtf;
    }
    makeValid(*n);
    // An unchanged note is still saved: setProgress alters memory alone, so this is how its last
    // value can reach the file.
    if (*n == before) return save();
    // The old note with the new progress put in: if it equals the changed note, nothing but the
    // progress differs.
    Note progressOnly = before;
    progressOnly.progress = n->progress;
    changed(id);
    // Progress ticks of a running job would otherwise rewrite the whole file each time.
    if (progressOnly == *n) {
        // A running timer is not restarted, so steady ticks cannot push the save away. Ticks at 0,
        // 1, 2, 3 and 4 seconds lead to one save at about 5 seconds.
        if (!progressSave_.isActive()) progressSave_.start();
    } else {
        save();
    }
}

void Library::setProgress(int64_t id, double p) {
    if (!std::isfinite(p)) return;
    Note* n = find(id);
    if (!n || n->progress == p) return;
    n->progress = p;
    // Emitted directly and not through changed(), since the folded fields do not contain the
    // progress and can be kept.
    emit noteChanged(id);
}

// Folds a note's fields on first use and keeps them until changed() or removeFiles() drops them.
// The returned reference survives later insertions, as unordered_map does not move its elements.
const Library::FoldedFields& Library::foldedFields(const Note& n) {
    auto it = foldedFields_.find(n.id);
    if (it != foldedFields_.end()) return it->second;
    FoldedFields f{text::searchFold(n.title), text::searchFold(n.memo), {}};
    for (const auto& tag : n.tags) f.tags.push_back(text::searchFold(tag));
    return foldedFields_.emplace(n.id, std::move(f)).first->second;
}

// Tests the cheap fields first and the transcript last. The pointers returned lead into notes_, so
// callers must copy what they need before the library changes. A blank query matches nothing and
// counts as complete.
std::vector<const Note*> Library::matching(std::string_view query, bool wait, bool& complete) {
    complete = true;
    std::string q = text::trimSpacesAndTabs(query);
    if (q.empty()) return {};
    std::u16string needle = text::searchFold(q);
    if (wait) index_.waitComplete();
    // Read before the lookups: once this is true, a missing entry means a note the build did not
    // cover, not one it has yet to reach. If the build ends just after, the result is merely
    // reported as incomplete.
    bool indexComplete = index_.complete();
    std::vector<const Note*> matches;
    std::vector<const Note*> unindexed;  // notes made after the index was built
    index_.read([&](const auto& lookup) {
        for (const auto& n : notes_) {
            if (!n.isLive()) continue;
            const FoldedFields& f = foldedFields(n);
            bool match = text::containsFolded(f.title, needle) || text::containsFolded(f.memo, needle) ||
                         std::any_of(f.tags.begin(), f.tags.end(),
                                     [&](const std::u16string& tag) { return text::containsFolded(tag, needle); });
            if (!match) {
                // A note without a readable transcript matches on the other fields alone.
                if (const SearchIndex::Entry* entry = lookup(n.id)) {
                    // Two levels: a null pointer means not indexed, while an empty entry means
                    // indexed with no readable transcript.
                    match = *entry && text::containsFolded(**entry, needle);
                } else if (indexComplete) {
                    unindexed.push_back(&n);
                } else {
                    complete = false;
                }
            }
            if (match) matches.push_back(&n);
        }
    });
    // Done after the read has ended, because set() changes the index being read. An empty entry is
    // stored as well, so that later searches need not try the file again.
    for (const Note* n : unindexed) {
        SearchIndex::Entry entry = SearchIndex::foldFile(paths_.transcriptFile(n->id));
        if (entry && text::containsFolded(*entry, needle)) matches.push_back(n);
        index_.set(n->id, std::move(entry));
    }
    // Back into stored order (addresses in notes_) before the stable sort.
    if (!unindexed.empty()) std::sort(matches.begin(), matches.end());
    // Newest first; notes created at the same moment keep their stored order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Note* a, const Note* b) { return a->createdAt > b->createdAt; });
    return matches;
}

std::vector<Note> Library::search(std::string_view query) {
    bool complete = true;
    std::vector<Note> out;
    for (const Note* n : matching(query, true, complete)) out.push_back(*n);
    return out;
}

SearchResult Library::searchAvailable(std::string_view query) {
    SearchResult r;
    for (const Note* n : matching(query, false, r.complete)) r.ids.push_back(n->id);
    return r;
}

// Takes the notes by value, so the caller's list is untouched while the records here can be moved.
// Equal keys keep the order they were given in.
std::vector<Note> Library::sorted(std::vector<Note> notes, SortOrder by) const {
    // Order indices by a precomputed key, then move each note once: notes are
    // large records and sorting them directly moves them many times.
    std::vector<size_t> order(notes.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto byKey = [&](auto key, auto less) {
        std::vector<decltype(key(notes[0]))> keys;
        keys.reserve(notes.size());
        for (const auto& n : notes) keys.push_back(key(n));
        // Only the indices move; keys stay at the original positions, which is why they can be
        // looked up by a and b throughout the sort.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return less(keys[a], keys[b]); });
    };
    if (!notes.empty()) {
        switch (by) {
            case SortOrder::newest:
                byKey([](const Note& n) { return n.createdAt; }, std::greater<>());
                break;
            case SortOrder::oldest:
                byKey([](const Note& n) { return n.createdAt; }, std::less<>());
                break;
            case SortOrder::longest:
                byKey([](const Note& n) { return n.durationMs; }, std::greater<>());
                break;
            case SortOrder::title: {
                text::TitleCollator collator(collationLocale_);
                // Sort keys compare as plain values, so the costly collation is done once per
                // title and not once per comparison.
                byKey([&](const Note& n) { return collator.sortKey(n.title); }, std::less<>());
                break;
            }
        }
    }
    // Brings pinned notes to the front without disturbing either group. For durations 10 (pinned),
    // 30 and 20, longest gives the order 1, 2, 0, and this step makes it 0, 1, 2.
    std::stable_partition(order.begin(), order.end(), [&](size_t i) { return notes[i].pinned; });
    std::vector<Note> out;
    out.reserve(notes.size());
    for (size_t i : order) out.push_back(std::move(notes[i]));
    return out;
}

// All listed notes get the same time. Protected notes are passed over, and one already in the
// trash gets a fresh time, which restarts its retention.
void Library::trash(const std::vector<int64_t>& ids) {
    Date now = clock_();
    std::unordered_set<int64_t> listed(ids.begin(), ids.end());
    bool changed = false;
    for (auto& n : notes_) {
        if (!listed.count(n.id) || n.isProtected) continue;
        if (n.trashedAt != now) changed = true;
        n.trashedAt = now;
    }
    if (changed) emit notesChanged();
    save();
}

// Needs the note still in hand, as the audio name is stored nowhere else. Errors are ignored,
// since a note may have no transcript or AI file and the rest must still go.
void Library::removeFiles(const Note& n) {
    std::error_code ec;
    if (auto audio = audioPath(n)) fs::remove(*audio, ec);
    fs::remove(paths_.transcriptFile(n.id), ec);
    fs::remove(paths_.aiFile(n.id), ec);
    cache_.erase(n.id);
    foldedFields_.erase(n.id);
    index_.erase(n.id);
}

void Library::deleteForever(const std::vector<int64_t>& ids) {
    std::unordered_set<int64_t> listed(ids.begin(), ids.end());
    for (const auto& n : notes_)
        if (listed.count(n.id)) removeFiles(n);
    size_t before = notes_.size();
    std::erase_if(notes_, [&](const Note& n) { return listed.count(n.id) > 0; });
    // Erasing shifts the notes behind the gaps, so the table is rebuilt before slots of the signal
    // below can look anything up.
    reindexPositions();
    if (notes_.size() != before) emit notesChanged();
    save();
    prune();
}

// Passes on the ids that remain, not those that went. The sets include trashed notes, which can
// still be restored and so keep their study data.
void Library::prune() {
    if (!pruner_) {
        prunePending_ = true;
        return;
    }
    prunePending_ = false;
    std::set<int64_t> liveNotes, liveFolders;
    for (const auto& n : notes_) liveNotes.insert(n.id);
    for (const auto& f : folders_) liveFolders.insert(f.id);
    pruner_->prune(liveNotes, liveFolders);
}

void Library::setStudyPruner(StudyPruner* pruner) {
    pruner_ = pruner;
    // Setting null leaves the pending mark in place for the next pruner.
    if (pruner_ && prunePending_) prune();
}

int64_t Library::deleteAudio(const std::vector<int64_t>& ids) {
    std::unordered_set<int64_t> listed(ids.begin(), ids.end());
    int64_t total = 0;
    std::vector<int64_t> changedIds;
    for (auto& n : notes_) {
        if (!listed.count(n.id)) continue;
        if (n.audioFile) {
            // A name that is not a plain file name is treated as missing audio:
            // nothing outside the audio folder is measured or removed.
            if (auto path = audioPath(n)) {
                std::error_code ec;
                auto size = fs::file_size(*path, ec);
                // Size is taken before removal. Files of 1,000 and 2,500 bytes and one that is
                // missing give 3,500.
                if (!ec) total += static_cast<int64_t>(size);
                fs::remove(*path, ec);
            }
            n.audioFile.reset();
            changedIds.push_back(n.id);
        }
    }
    // Signals wait until the loop is over, because a slot may change notes_ and upset the
    // iteration.
    for (int64_t id : changedIds) changed(id);
    save();
    return total;
}

// Hands out a copy. Failures are not cached, so a file that is missing or unreadable now is tried
// again on the next call.
std::optional<stt::Transcript> Library::transcript(int64_t id) {
    if (auto it = cache_.find(id); it != cache_.end()) return it->second;
    try {
        auto text = readWholeFile(paths_.transcriptFile(id));
        if (!text) return std::nullopt;
        auto t = stt::decodeTranscript(*text);
        return cache_.emplace(id, std::move(t)).first->second;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// True means the path may be written: nothing is there, the content decodes, or it has been moved
// aside. The decode callback reports bad content by throwing; its result is not used.
bool Library::keepAsideIfUndecodable(const fs::path& file, const std::function<void(std::string_view)>& decode) {
    std::optional<std::string> text;
    std::optional<std::string> unusable;
    try {
        text = readWholeFile(file);
    } catch (const UnusableFileError& e) {
        unusable = e.what();
    } catch (const std::exception& e) {
        report({file, std::nullopt, std::string("cannot be read, not written over: ") + e.what()});
        return false;
    }
    if (!text && !unusable) return true;
    try {
        if (unusable) throw stt::json::DecodeError(*unusable);
        decode(*text);
        return true;
    } catch (const std::exception& e) {
        try {
            fs::path aside = setAsideCorruptFile(file, clock_());
            report({file, aside, std::string("cannot be decoded: ") + e.what()});
            return true;
        } catch (const std::exception& moveError) {
            report({file, std::nullopt, std::string("cannot be decoded nor kept aside, not written over: ") + e.what()});
            return false;
        }
    }
}

void Library::saveTranscript(int64_t id, const stt::Transcript& given) {
    stt::Transcript t = given;
    makeValid(t);
    // Must be read before the next line fills the cache, or every transcript would count as known
    // and the check of the existing file would be skipped.
    bool known = cache_.count(id) > 0;
    cache_[id] = t;
    // Cache and index take the new text whatever becomes of the write, so this run shows and finds
    // it even if the disk refuses it.
    index_.set(id, text::searchFold(t.text()));
    fs::path file = paths_.transcriptFile(id);
    // A transcript file this run never read or wrote may hold something that
    // cannot be decoded: keep that aside instead of writing over it.
    if (known || keepAsideIfUndecodable(file, [](std::string_view s) { (void)stt::decodeTranscript(s); })) {
        try {
            writeFileAtomically(file, stt::encodeTranscript(t));
        } catch (const std::exception& e) {
            reportSaveFailure("cannot write the transcript of note " + std::to_string(id) + ": " + e.what());
        }
    }
    if (Note* n = find(id)) {
        // Cut by graphemes, so an accented letter or a joined emoji is not split at the limit.
        std::string preview = text::firstGraphemes(t.text(), kPreviewLength);
        if (n->preview != preview) {
            n->preview = std::move(preview);
            changed(id);
        }
        save();
    }
    bumpTranscriptVersion();
}

// AI results have no cache to vouch for the file, so the existing one is read and decoded before
// each write.
void Library::saveAI(int64_t id, const AIResults& given) {
    AIResults r = given;
    makeValid(r);
    fs::path file = paths_.aiFile(id);
    if (keepAsideIfUndecodable(file, [](std::string_view s) { (void)decodeAIResults(s); })) {
        try {
            writeFileAtomically(file, encodeAIResults(r));
        } catch (const std::exception& e) {
            reportSaveFailure("cannot write the AI results of note " + std::to_string(id) + ": " + e.what());
        }
    }
    bumpTranscriptVersion();
}

AIResults Library::aiResults(int64_t id) const { return readAIResults(paths_.aiFile(id)).results; }

// Counts saves of AI results as well as transcripts, and moves on even if the write failed or the
// note is unknown.
void Library::bumpTranscriptVersion() {
    ++transcriptVersion_;
    emit transcriptVersionChanged();
}

}  // namespace quorilo::library
