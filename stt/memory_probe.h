#pragma once
// The process's own memory footprint, for measuring what a model costs.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace quorilo::stt {

namespace MemoryProbe {

// Memory the process holds for itself: resident anonymous pages plus what is
// swapped out (RssAnon + VmSwap of /proc/self/status), in bytes; 0 when it
// cannot be read. Shared file-backed pages (libraries, mapped model files that
// are still clean) are not the process's own cost and are left out.
uint64_t footprint();
// The same, read from a status file of that form (tests use their own).
uint64_t footprint(const std::filesystem::path& statusFile);
// bytes / 2^20.
double megabytes(uint64_t bytes);

}  // namespace MemoryProbe

// Samples the footprint on a thread of its own between start and stop and keeps
// the highest value seen.
class MemorySampler {
  public:
    using Probe = std::function<uint64_t()>;

    struct Result {
        double peakMB = 0;
        double deltaMB = 0;  // peak above the footprint at start; 0 when not above
    };

    // interval: seconds between samples; must be finite, not negative and below
    // 2^64 nanoseconds (std::invalid_argument otherwise).
    explicit MemorySampler(
        double interval, Probe probe = [] { return MemoryProbe::footprint(); });
    ~MemorySampler();
    MemorySampler(const MemorySampler&) = delete;
    MemorySampler& operator=(const MemorySampler&) = delete;

    // Takes the baseline and starts sampling; a sampler already running is
    // stopped first, so there is never more than one sampling thread.
    void start();
    // Stops sampling, takes one last sample and reports the peak.
    Result stop();

    uint64_t intervalNanos() const { return intervalNanos_; }

  private:
    void sample();

    Probe probe_;
    uint64_t intervalNanos_;
    std::mutex lock_;
    uint64_t peak_ = 0;
    uint64_t baseline_ = 0;
    std::condition_variable_any wake_;
    std::jthread task_;
};

}  // namespace quorilo::stt
