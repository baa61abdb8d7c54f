#pragma once
// The searchable form of every transcript, kept in memory so that a search
// never reads transcript files on the main thread. At load a worker thread
// reads and folds the transcripts of the library's notes; until it is done a
// search can say which notes it could not look into yet. Saved transcripts
// replace their entry at once, and an entry set that way is never replaced by
// the worker's older reading.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorilo::library {

class SearchIndex {
public:
    // An entry: the folded text, or none when the note has no readable transcript.
    using Entry = std::optional<std::u16string>;

    SearchIndex() = default;
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Starts reading the given transcript files on a worker; `done` runs on that
    // worker once every file was looked at.
    void build(std::vector<std::pair<int64_t, std::filesystem::path>> files, std::function<void()> done);
    bool complete() const;
    // Waits until the worker has looked at every file.
    void waitComplete() const;

    void set(int64_t id, Entry entry);
    void erase(int64_t id);

    // Runs `visit` with the lookup while the index is locked: lookup(id) gives
    // the entry, or nullptr when the note was not looked at yet.
    void read(const std::function<void(const std::function<const Entry*(int64_t)>& lookup)>& visit) const;

    // The folded text of a transcript file; none when missing or undecodable.
    static Entry foldFile(const std::filesystem::path& file);

private:
    mutable std::mutex lock_;
    mutable std::condition_variable finished_;
    std::unordered_map<int64_t, Entry> entries_;
    bool complete_ = true;
    std::jthread worker_;
};

}  // namespace quorilo::library
