// bench_player start FILE SECONDS
//   Opens FILE, plays it and prints how long the open took, how long after play
//   the server began to play it out, and the process's resident memory before the
//   open, after it, and its least and most while SECONDS of playing go by (with a
//   jump to the middle and one near the end half-way through).
// bench_player cpu FILE FILE_SECONDS RATE
//   Plays the first FILE_SECONDS of FILE at RATE and prints the process's CPU time
//   (user + system, all threads) from the open to the end, and the wall time.
// Both play through the default sink of $PULSE_SERVER.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "audio/playback_pulse.h"
#include "audio/pulse_context.h"
#include "bench/bench_timing.h"

namespace {

using namespace std::chrono_literals;
using quorilo::bench::Clock;
using quorilo::bench::cpuSeconds;
using quorilo::bench::seconds;

double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

int start(quorilo::audio::PulseContext& context, const char* file, double playSeconds) {
    const double before = residentMB();
    const auto t0 = Clock::now();
    auto backend = quorilo::audio::pulsePlaybackOpener(context)(file, {});
    const auto returned = Clock::now();
    while (!backend->isOpen()) {
        if (Clock::now() - t0 > 20s) {
            std::fprintf(stderr, "bench_player: cannot open %s\n", file);
            return 1;
        }
        std::this_thread::sleep_for(1ms);
    }
    const auto opened = Clock::now();
    const double loaded = residentMB();
    backend->play();
    const auto played = Clock::now();
    while (backend->currentTime() <= 0) {
        if (Clock::now() - played > 10s) {
            std::fprintf(stderr, "bench_player: nothing played\n");
            return 1;
        }
        std::this_thread::sleep_for(1ms);
    }
    const auto heard = Clock::now();
    double least = residentMB(), most = least;
    bool jumped = false;
    while (seconds(Clock::now() - heard) < playSeconds) {
        std::this_thread::sleep_for(100ms);
        if (!jumped && seconds(Clock::now() - heard) > playSeconds / 2) {
            backend->setCurrentTime(backend->duration() / 2);
            std::this_thread::sleep_for(500ms);
            backend->setCurrentTime(backend->duration() - playSeconds);
            jumped = true;
        }
        const double now = residentMB();
        least = std::min(least, now);
        most = std::max(most, now);
    }
    std::printf("duration_s=%.1f load_call_ms=%.2f open_ms=%.1f start_ms=%.1f rss_before_mb=%.1f rss_loaded_mb=%.1f "
                "rss_playing_min_mb=%.1f rss_playing_max_mb=%.1f position_s=%.1f\n",
                backend->duration(), seconds(returned - t0) * 1000, seconds(opened - t0) * 1000, seconds(heard - played) * 1000, before, loaded,
                least, most, backend->currentTime());
    return 0;
}

int cpu(quorilo::audio::PulseContext& context, const char* file, double fileSeconds, double rate) {
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    auto backend = quorilo::audio::pulsePlaybackOpener(context)(file, {});
    backend->setRate(rate);
    backend->play();
    while ((!backend->isOpen() || backend->currentTime() < fileSeconds) && !backend->atEnd())
        std::this_thread::sleep_for(100ms);
    backend->pause();
    std::printf("cpu_s=%.3f wall_s=%.3f\n", cpuSeconds() - cpu0, seconds(Clock::now() - t0));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    quorilo::audio::PulseContext context;
    if (!context.waitConnected(10s)) {
        std::fprintf(stderr, "bench_player: no sound server\n");
        return 1;
    }
    if (mode == "start" && argc == 4) return start(context, argv[2], std::stod(argv[3]));
    if (mode == "cpu" && argc == 5) return cpu(context, argv[2], std::stod(argv[3]), std::stod(argv[4]));
    std::fprintf(stderr, "usage: bench_player start FILE SECONDS | bench_player cpu FILE FILE_SECONDS RATE\n");
    return 2;
}
