// bench_media_paths PATH SOURCE OUTPUT
// Runs one path of the program that reads media over SOURCE and prints what it
// gave: "loader" (16 kHz samples), "duration" (seconds), "wav" and "m4a" (the
// exports, written to OUTPUT), "import" (the import's stored file, in the
// folder OUTPUT, and its seconds).
#include <cstdio>
#include <exception>
#include <string>

#include "capture/importer.h"
#include "library/audio_transcode.h"
#include "stt/audio_loader.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_media_paths loader|duration|wav|m4a|import SOURCE OUTPUT\n");
        return 2;
    }
    namespace transcode = quorilo::library::AudioTranscode;
    const std::string path = argv[1];
    try {
        if (path == "loader") {
            std::printf("samples=%zu\n", quorilo::stt::AudioLoader::loadSamples(argv[2]).size());
        } else if (path == "duration") {
            std::printf("seconds=%.3f\n", transcode::audioDuration(argv[2]));
        } else if (path == "wav") {
            transcode::toWav(argv[2], argv[3]);
        } else if (path == "m4a") {
            transcode::extractToM4A(argv[2], argv[3]);
        } else if (path == "import") {
            auto stored = quorilo::capture::Importer::prepare(argv[2], 1, argv[3], {}, {});
            std::printf("seconds=%.3f\n", stored.seconds());
        } else {
            std::fprintf(stderr, "bench_media_paths: no path %s\n", argv[1]);
            return 2;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_media_paths: %s\n", e.what());
        return 1;
    }
}
