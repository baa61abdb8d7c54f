/*
 * Adds up two counters of a Linux status file and follows the sum over time to find its peak.
 * start() joins any earlier thread, probes a baseline and launches a thread that probes and then
 * waits; stop() joins it, probes once more and converts the result. The peak is shared with that
 * thread under lock_, while baseline_ and task_ are used without a lock, so start() and stop()
 * must not overlap.
 */
#include "stt/memory_probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace quorilo::stt {

namespace MemoryProbe {

uint64_t footprint() {
    return footprint("/proc/self/status");
}

uint64_t footprint(const std::filesystem::path& statusFile) {
    std::ifstream in(statusFile);
    if (!in) return 0;
    uint64_t kib = 0;
    bool found = false;
    std::string line;
    while (std::getline(in, line)) {
        // The kernel gives both values in KiB: RssAnon 1000 and VmSwap 24 make 1024 * 1024 =
        // 1048576 bytes. Without a readable RssAnon the result is 0 even if VmSwap was read; a
        // missing VmSwap merely adds nothing.
        bool anon = line.rfind("RssAnon:", 0) == 0;
        bool swap = line.rfind("VmSwap:", 0) == 0;
        if (!anon && !swap) continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        uint64_t value = 0;
        if (fields >> value) {
            kib += value;
            found = found || anon;
        }
    }
    return found ? kib * 1024 : 0;
}

double megabytes(uint64_t bytes) {
    return static_cast<double>(bytes) / 1048576.0;
}

}  // namespace MemoryProbe

namespace {
uint64_t toNanos(double interval) {
    // The range is tested before the cast because converting a double that does not fit uint64_t
    // is undefined. An interval of 0.5 passes and becomes 500000000.
    if (!std::isfinite(interval) || interval < 0 || interval * 1e9 >= 18446744073709551616.0)
        throw std::invalid_argument(
            "MemorySampler: the interval must be finite, not negative and below 2^64 ns");
    return static_cast<uint64_t>(interval * 1e9);
}
}  // namespace

MemorySampler::MemorySampler(double interval, Probe probe)
    : probe_(std::move(probe)), intervalNanos_(toNanos(interval)) {}

MemorySampler::~MemorySampler() {
    if (task_.joinable()) {
        task_.request_stop();
        task_.join();
    }
}

void MemorySampler::sample() {
    // The probe runs before the lock is taken, so a slow one holds up nobody who needs the peak.
    uint64_t now = probe_ ? probe_() : 0;
    std::lock_guard guard(lock_);
    if (now > peak_) peak_ = now;
}

void MemorySampler::start() {
    if (task_.joinable()) {
        task_.request_stop();
        task_.join();
    }
    baseline_ = probe_ ? probe_() : 0;
    {
        std::lock_guard guard(lock_);
        peak_ = baseline_;
    }
    // Far beyond any useful interval, and still clear of the clock's overflow.
    const auto pause =
        std::chrono::nanoseconds(std::min<uint64_t>(intervalNanos_, 3'000'000'000'000'000'000ULL));
    task_ = std::jthread([this, pause](std::stop_token stop) {
        while (!stop.stop_requested()) {
            sample();
            std::unique_lock guard(lock_);
            // A stop request wakes the wait at once.
            wake_.wait_for(guard, stop, pause, [] { return false; });
        }
    });
}

MemorySampler::Result MemorySampler::stop() {
    if (task_.joinable()) {
        task_.request_stop();
        task_.join();
    }
    sample();
    uint64_t peak;
    {
        std::lock_guard guard(lock_);
        peak = peak_;
    }
    Result r;
    r.peakMB = MemoryProbe::megabytes(peak);
    r.deltaMB = peak > baseline_ ? MemoryProbe::megabytes(peak - baseline_) : 0;
    return r;
}

}  // namespace quorilo::stt
