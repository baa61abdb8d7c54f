// bench_load_audio FILE: loads FILE at 16 kHz through AudioLoader and prints
// "samples=<n> seconds=<load time>".
#include <chrono>
#include <cstdio>
#include <exception>

#include "stt/audio_loader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_load_audio FILE\n");
        return 2;
    }
    try {
        const auto start = std::chrono::steady_clock::now();
        const auto samples = quorilo::stt::AudioLoader::loadSamples(argv[1]);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        std::printf("samples=%zu seconds=%.6f\n", samples.size(), elapsed.count());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
