// bench_voiceprint [--learned|--separations|--frames|--count] FILE [TURNS]: loads FILE at 16 kHz,
// diarizes it with the on-device diarizer (or the variant the flag names, see
// kit_choice.h) and prints one line:
//   audio=<s> load=<s> diarize=<s> rtf=<diarize/audio> speakers=<n> turns=<n>
//   peak_rss_mb=<MB> diarize_extra_mb=<MB> [der=<%>]
// The peak is the kernel's high-water mark of resident memory, reset after the
// audio is loaded, so diarize_extra_mb is what diarisation adds on top of the
// samples. TURNS, when given, holds the reference turns ("speaker start end" a
// line); the frame error rate against them (0.25 s collar) is printed as well.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diarization_score.h"
#include "kit_choice.h"
#include "stt/audio_loader.h"
#include "stt/engines/voiceprint_diarizer.h"

namespace {

using quorilo::stt::SpeakerTurn;

double statusMB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
    return 0;
}

void resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

}  // namespace

int main(int argc, char** argv) {
    const auto parameters = quorilo::bench::takeKitChoice(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_voiceprint [--learned|--separations|--frames|--count] FILE [TURNS]\n");
        return 2;
    }
    try {
        using clock = std::chrono::steady_clock;
        auto t0 = clock::now();
        const auto samples = quorilo::stt::AudioLoader::loadSamples(argv[1]);
        const std::chrono::duration<double> load = clock::now() - t0;

        char folder[] = "/tmp/bench-voiceprint-XXXXXX";
        if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
        quorilo::stt::VoiceprintDiarizer diarizer{quorilo::stt::ModelStore(folder), parameters};
        diarizer.prepare();
        const double before = statusMB("VmRSS:");
        resetPeak();
        t0 = clock::now();
        const auto turns = diarizer.diarize(samples, {});
        const std::chrono::duration<double> diarize = clock::now() - t0;
        const double peak = statusMB("VmHWM:");
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);

        const double audio = double(samples.size()) / 16000.0;
        std::printf("audio=%.1f load=%.3f diarize=%.3f rtf=%.4f speakers=%zu turns=%zu peak_rss_mb=%.1f "
                    "diarize_extra_mb=%.1f",
                    audio, load.count(), diarize.count(), diarize.count() / audio, quorilo::bench::distinctSpeakers(turns), turns.size(),
                    peak, std::max(0.0, peak - before));
        if (argc == 3) {
            const auto ref = quorilo::bench::readTurns(argv[2]);
            std::printf(" der=%.1f%%", 100 * quorilo::bench::score(ref, turns).errorRate());
        }
        std::printf("\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
