// bench_import SOURCE DESTINATION
// Extracts the audio of SOURCE into the M4A file DESTINATION as the importer
// does for a file that is not copied as it stands (stream copy when the audio
// is AAC, otherwise decoded, resampled and encoded as AAC), and prints the time.
#include <chrono>
#include <cstdio>
#include <exception>

#include "capture/importer.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_import SOURCE DESTINATION\n");
        return 2;
    }
    try {
        const auto t0 = std::chrono::steady_clock::now();
        quorilo::capture::Importer::extractAudio(argv[1], argv[2]);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("extract=%.4fs\n", s);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_import: %s\n", e.what());
        return 1;
    }
}
