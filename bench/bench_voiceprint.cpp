// bench_voiceprint FILE [TURNS]: loads FILE at 16 kHz, diarizes it with the
// on-device diarizer and prints one line:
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

// Frame error rate with a collar around reference edges, greedy speaker mapping
// (enough for a benchmark summary; the tests use the exact mapping).
double errorRate(const std::vector<SpeakerTurn>& ref, const std::vector<SpeakerTurn>& hyp) {
    const double step = 0.01, collar = 0.25;
    double end = 0;
    for (const auto& t : ref) end = std::max(end, t.end);
    for (const auto& t : hyp) end = std::max(end, t.end);
    const size_t n = size_t(end / step) + 1;
    auto paint = [&](const std::vector<SpeakerTurn>& turns) {
        std::vector<int64_t> l(n, -1);
        for (const auto& t : turns)
            for (size_t f = size_t(t.start / step + 0.5); f < n && (double(f) + 0.5) * step < t.end; ++f) l[f] = t.speaker;
        return l;
    };
    const auto r = paint(ref), h = paint(hyp);
    std::vector<bool> scored(n, true);
    for (const auto& t : ref)
        for (double e : {t.start, t.end})
            for (size_t f = size_t(std::max(0.0, e - collar) / step); f < n && double(f) * step < e + collar; ++f)
                scored[f] = false;
    std::map<std::pair<int64_t, int64_t>, double> overlap;
    double speech = 0, errors = 0;
    for (size_t f = 0; f < n; ++f) {
        if (!scored[f]) continue;
        if (r[f] >= 0) speech += 1;
        if ((r[f] >= 0) != (h[f] >= 0)) errors += 1;
        if (r[f] >= 0 && h[f] >= 0) overlap[{h[f], r[f]}] += 1;
    }
    std::vector<std::pair<double, std::pair<int64_t, int64_t>>> pairs;
    double both = 0;
    for (const auto& [k, v] : overlap) {
        pairs.push_back({v, k});
        both += v;
    }
    std::sort(pairs.rbegin(), pairs.rend());
    std::set<int64_t> usedH, usedR;
    double matched = 0;
    for (const auto& [v, k] : pairs)
        if (!usedH.count(k.first) && !usedR.count(k.second)) {
            usedH.insert(k.first);
            usedR.insert(k.second);
            matched += v;
        }
    errors += both - matched;
    return speech > 0 ? errors / speech : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: bench_voiceprint FILE [TURNS]\n");
        return 2;
    }
    try {
        using clock = std::chrono::steady_clock;
        auto t0 = clock::now();
        const auto samples = quorilo::stt::AudioLoader::loadSamples(argv[1]);
        const std::chrono::duration<double> load = clock::now() - t0;

        char folder[] = "/tmp/bench-voiceprint-XXXXXX";
        if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
        quorilo::stt::VoiceprintDiarizer diarizer{quorilo::stt::ModelStore(folder)};
        diarizer.prepare();
        const double before = statusMB("VmRSS:");
        resetPeak();
        t0 = clock::now();
        const auto turns = diarizer.diarize(samples, {});
        const std::chrono::duration<double> diarize = clock::now() - t0;
        const double peak = statusMB("VmHWM:");
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);

        std::set<int64_t> speakers;
        for (const auto& t : turns) speakers.insert(t.speaker);
        const double audio = double(samples.size()) / 16000.0;
        std::printf("audio=%.1f load=%.3f diarize=%.3f rtf=%.4f speakers=%zu turns=%zu peak_rss_mb=%.1f "
                    "diarize_extra_mb=%.1f",
                    audio, load.count(), diarize.count(), diarize.count() / audio, speakers.size(), turns.size(),
                    peak, std::max(0.0, peak - before));
        if (argc == 3) {
            std::vector<SpeakerTurn> ref;
            std::ifstream in(argv[2]);
            SpeakerTurn t;
            while (in >> t.speaker >> t.start >> t.end) ref.push_back(t);
            std::printf(" der=%.1f%%", 100 * errorRate(ref, turns));
        }
        std::printf("\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
