/*
 * Keeps searchable folded text for each transcript, filled by a background thread and updated
 * through set() and erase(). One mutex guards the entries and the completion flag, and a condition
 * variable wakes those waiting for the first fill.
 */
#include "library/search_index.h"

#include "library/atomic_file.h"
#include "library/text_match.h"
#include "stt/transcript.h"

namespace quorilo::library {

SearchIndex::~SearchIndex() {
    // The thread uses this object's members, so it must end first. It looks for the stop request
    // between files, so the file in progress is still folded.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

SearchIndex::Entry SearchIndex::foldFile(const std::filesystem::path& file) {
    try {
        auto text = readWholeFile(file);
        // An unreadable or undecodable file yields an empty entry, which is stored like any other
        // and so differs from an id not indexed yet.
        if (!text) return std::nullopt;
        return text::searchFold(stt::decodeTranscript(*text).text());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void SearchIndex::build(std::vector<std::pair<int64_t, std::filesystem::path>> files, std::function<void()> done) {
    {
        std::lock_guard<std::mutex> g(lock_);
        complete_ = false;
    }
    worker_ = std::jthread([this, files = std::move(files), done = std::move(done)](std::stop_token stop) {
        // Folded outside the lock, handed over in batches so searches meanwhile
        // wait for the lock only briefly.
        constexpr size_t kBatch = 64;
        std::vector<std::pair<int64_t, Entry>> batch;
        auto handOver = [&] {
            std::lock_guard<std::mutex> g(lock_);
            // try_emplace leaves an existing entry alone, so newer text given to set() during the
            // build isn't replaced by what was read from disk.
            for (auto& [id, entry] : batch) entries_.try_emplace(id, std::move(entry));
            batch.clear();
        };
        for (const auto& [id, file] : files) {
            if (stop.stop_requested()) break;
            batch.emplace_back(id, foldFile(file));
            if (batch.size() >= kBatch) handOver();
        }
        // Hands over the remainder: 150 files go in as 64, 64 and 22.
        handOver();
        {
            std::lock_guard<std::mutex> g(lock_);
            // Also set after an early stop, or waitComplete() would never return.
            complete_ = true;
        }
        finished_.notify_all();
        // Runs on the worker thread with the lock released, so it may call back into the index.
        if (!stop.stop_requested() && done) done();
    });
}

bool SearchIndex::complete() const {
    std::lock_guard<std::mutex> g(lock_);
    return complete_;
}

void SearchIndex::waitComplete() const {
    std::unique_lock<std::mutex> g(lock_);
    finished_.wait(g, [&] { return complete_; });
}

void SearchIndex::set(int64_t id, Entry entry) {
    std::lock_guard<std::mutex> g(lock_);
    entries_.insert_or_assign(id, std::move(entry));
}

void SearchIndex::erase(int64_t id) {
    std::lock_guard<std::mutex> g(lock_);
    entries_.erase(id);
}

void SearchIndex::read(const std::function<void(const std::function<const Entry*(int64_t)>&)>& visit) const {
    std::lock_guard<std::mutex> g(lock_);
    // Pointers handed out here are good only during visit. The lock is held throughout, so visit
    // must not call the index's other methods.
    visit([this](int64_t id) -> const Entry* {
        auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : &it->second;
    });
}

}  // namespace quorilo::library
