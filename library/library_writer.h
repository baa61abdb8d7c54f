#pragma once
// Writes library.json on a thread of its own, so that a save never holds the
// main thread while a large library is encoded and flushed to disk. Saves are
// written in the order they were made; a snapshot that is still waiting when a
// newer one arrives is skipped, because the newer one holds all of it. Every
// write is atomic (a reader meets the old file or the new one, never a part).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "library/library_file.h"

namespace quorilo::library {

class LibraryWriter {
public:
    explicit LibraryWriter(std::filesystem::path file);
    // Writes what is still waiting, then stops.
    ~LibraryWriter();
    LibraryWriter(const LibraryWriter&) = delete;
    LibraryWriter& operator=(const LibraryWriter&) = delete;

    // Hands over a snapshot and returns at once.
    void submit(LibraryStored snapshot);
    // Waits until everything submitted so far is on disk (or failed).
    void flush();
    // The same, for at most `limit`: false when a write was still running then
    // (a hung disk); it goes on in the background.
    bool flushFor(std::chrono::milliseconds limit);

    // The error of the last finished write; none when it succeeded.
    std::optional<std::string> lastError() const;
    // Completed writes of the file (successful ones), for measurements.
    uint64_t writes() const;

    // Called on the writer thread after each write with its error (none: written).
    // Set before the first submit.
    void setWritten(std::function<void(std::optional<std::string>)> written) { written_ = std::move(written); }

private:
    void run(std::stop_token stop);

    std::filesystem::path file_;
    mutable std::mutex lock_;
    std::condition_variable_any wake_;
    std::condition_variable done_;
    std::optional<LibraryStored> pending_;
    uint64_t submitted_ = 0;  // generation of the newest snapshot
    uint64_t finished_ = 0;   // generation of the newest snapshot written or failed
    uint64_t writes_ = 0;
    std::optional<std::string> lastError_;
    std::function<void(std::optional<std::string>)> written_;
    std::jthread thread_;
};

}  // namespace quorilo::library
