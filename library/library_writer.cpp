/*
 * Runs one worker thread that turns library snapshots into file writes. submit puts the newest
 * snapshot into a single slot under lock_ and raises a generation counter. run empties the slot,
 * encodes and writes with the lock released, then publishes the finished generation, which flush
 * and flushFor wait for.
 */
#include "library/library_writer.h"

#include "library/atomic_file.h"

namespace quorilo::library {

// thread_ is the last member declared, so the mutex, condition variables and counters exist before
// run starts, and the jthread is joined before they are destroyed.
LibraryWriter::LibraryWriter(std::filesystem::path file)
    : file_(std::move(file)), thread_([this](std::stop_token stop) { run(stop); }) {}

LibraryWriter::~LibraryWriter() {
    flush();
    thread_.request_stop();
    wake_.notify_all();
}

void LibraryWriter::submit(LibraryStored snapshot) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // If generations 4 and 5 arrive while 3 is being written, only 5 is written next;
        // finished_ then goes from 3 to 5, which also releases a flush waiting for 4.
        pending_ = std::move(snapshot);
        ++submitted_;
    }
    wake_.notify_one();
}

void LibraryWriter::flush() {
    std::unique_lock<std::mutex> g(lock_);
    // Fixed on entry, so snapshots submitted later do not prolong the wait.
    uint64_t want = submitted_;
    done_.wait(g, [&] { return finished_ >= want; });
}

bool LibraryWriter::flushFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(lock_);
    uint64_t want = submitted_;
    return done_.wait_for(g, limit, [&] { return finished_ >= want; });
}

std::optional<std::string> LibraryWriter::lastError() const {
    std::lock_guard<std::mutex> g(lock_);
    return lastError_;
}

uint64_t LibraryWriter::writes() const {
    std::lock_guard<std::mutex> g(lock_);
    return writes_;
}

void LibraryWriter::run(std::stop_token stop) {
    for (;;) {
        LibraryStored snapshot;
        uint64_t generation = 0;
        {
            std::unique_lock<std::mutex> g(lock_);
            wake_.wait(g, stop, [&] { return pending_.has_value(); });
            if (!pending_) return;  // stopped with nothing left to write
            snapshot = std::move(*pending_);
            pending_.reset();
            // Read in the same locked section that takes the snapshot, so the number belongs to
            // exactly this snapshot.
            generation = submitted_;
        }
        std::optional<std::string> error;
        try {
            writeFileAtomically(file_, encodeLibrary(snapshot));
        } catch (const std::exception& e) {
            error = e.what();
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            // A failed write counts as finished too; otherwise flush, and with it the destructor,
            // would wait forever.
            finished_ = generation;
            lastError_ = error;
            if (!error) ++writes_;
        }
        if (written_) written_(error);
        done_.notify_all();
    }
}

}  // namespace quorilo::library
