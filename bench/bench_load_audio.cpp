// bench_load_audio FILE [FROM TO]: loads FILE at 16 kHz through AudioLoader
// (only the samples [FROM, TO) when given, as loadStretches reads them) and
// prints "samples=<n> seconds=<load time> peak_growth=<bytes> peak_ratio=<r>":
// how far the process's resident memory rose above where it stood before the
// load, at its highest, and that as a multiple of the samples' own bytes.
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <utility>

#include "stt/audio_loader.h"

namespace {
// A "VmRSS"-like line of /proc/self/status, in bytes.
long long statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: bench_load_audio FILE [FROM TO]\n");
        return 2;
    }
    try {
        // The high-water mark starts again from what the process holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long long before = statusBytes("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        const auto samples =
            argc == 4 ? std::move(quorilo::stt::AudioLoader::loadStretches(
                                      argv[1], {{std::stoll(argv[2]), std::stoll(argv[3])}})
                                      .parts.front())
                      : quorilo::stt::AudioLoader::loadSamples(argv[1]);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const long long growth = statusBytes("VmHWM") - before;
        std::printf("samples=%zu seconds=%.6f peak_growth=%lld peak_ratio=%.3f\n", samples.size(),
                    elapsed.count(), growth,
                    samples.empty() ? 0.0 : double(growth) / double(samples.size() * sizeof(float)));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
