// bench_voiceprint_voices [--learned|--separations|--frames|--count] LABEL FOLDER [--windows OUT]:
// diarizes, with no speaker count (with the variant the flag names, see
// kit_choice.h), every conversation of FOLDER/manifest.tsv (made by
// voice_conversations.py), one line each, then the summary line
//   LABEL voices: V voices, C conversations: count right on K of C; one voice split: S of T; confusion P %
// where T counts the conversations of one voice alone and S those given more
// than one speaker, and P is the share of the scored speech given to a speaker
// other than its voice's (best one-to-one mapping, 0.25 s collar).
// With --windows, it writes instead the kit's long-window embeddings of every
// conversation to OUT, one window a line: "conversation speaker" and the
// window's centred statistics, for the windows that one voice fills; the
// projection script learns from them.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diarization_score.h"
#include "kit_choice.h"
#include "stt/audio_loader.h"
#include "stt/engines/voiceprint_kit.h"

namespace {

using namespace quorilo::stt;
using namespace quorilo::stt::voiceprint;

struct Row {
    std::string name, kind;
    size_t speakers = 0;
};

// The reference speaker that fills at least 90 % of the window, or -1.
int windowSpeaker(const EmbeddingWindow& w, const std::vector<SpeakerTurn>& turns) {
    const double from = double(w.begin) * kFrameSeconds, to = double(w.end) * kFrameSeconds;
    double total = 0, best = 0;
    int speaker = -1;
    for (const auto& t : turns) {
        const double o = std::min(to, t.end) - std::max(from, t.start);
        if (o <= 0) continue;
        total += o;
        if (o > best) {
            best = o;
            speaker = int(t.speaker);
        }
    }
    return total > 0 && best >= 0.9 * total ? speaker : -1;
}

void writeWindows(const std::vector<float>& samples, const std::vector<SpeakerTurn>& turns, size_t conversation,
                  std::ofstream& out) {
    const KitParameters p;
    FeatureExtractor extractor;
    const auto frames = extractor.compute(samples);
    const auto vad = detectSpeech(frames.energyDb, p.vad);
    const auto windows = embeddingWindows(vad.regions, p.counting);
    const auto e = embedWindows(frames, vad.loud, windows);
    for (size_t i = 0; i < e.count; ++i) {
        const int speaker = windowSpeaker(e.windows[i], turns);
        if (speaker < 0) continue;
        out << conversation << ' ' << speaker;
        for (size_t d = 0; d < kEmbeddingDims; ++d) out << ' ' << e.centredRow(i)[d];
        out << '\n';
    }
}

// Kit parameters with QUORILO_BENCH_CLUSTERING's "name=value,..." changes of
// the clustering's, for setting them anew after the projection is learned again.
KitParameters tuned(KitParameters p, bool learned) {
    const char* text = std::getenv("QUORILO_BENCH_CLUSTERING");
    std::istringstream in(text ? text : "");
    std::string item;
    while (std::getline(in, item, ',')) {
        const auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = item.substr(0, eq);
        const double v = std::stod(item.substr(eq + 1));
        auto& c = p.clustering;
        if (name == "stopDistance") c.stopDistance = v;
        else if (name == "minSeparation") c.minSeparation = v;
        else if (name == "minSeparationOnce") c.minSeparationOnce = v;
        else if (name == "minClusterSeconds") c.minClusterSeconds = v;
        else if (name == "minClusterShare") c.minClusterShare = v;
        else if (name == "frames") c.frameComparison = v > 0 ? std::optional<VoiceComparison>(VoiceComparison{}) : std::nullopt;
        else if (name == "dims") c.frameComparison.value().dims = size_t(v);
        else if (name == "penalty") c.frameComparison.value().penalty = v;
        else if (name == "divergence") c.frameComparison.value().divergence = v;
        else if (name == "frameStopDistance") c.frameStopDistance = v;
        else if (name == "minTurnWindows") c.minTurnWindows = size_t(v);
        else if (name == "fewWindows") c.fewWindows = v;
        else if (name == "samePitch") c.samePitch = v > 0 ? std::optional<SamePitch>(SamePitch{}) : std::nullopt;
        else if (name == "maxPitchGap") c.samePitch.value().maxPitchGap = v;
        else if (name == "maxSpreadRatio") c.samePitch.value().maxSpreadRatio = v;
        else if (name == "countByContrast") c.countByContrast = v > 0 ? std::optional<CountByContrast>(CountByContrast{}) : std::nullopt;
        else if (name == "minContrast") c.countByContrast.value().minContrast = v;
        else if (name == "elbow") c.countByContrast.value().elbow = v;
        else if (name == "maxSpeakers") c.countByContrast.value().maxSpeakers = size_t(v);
        else throw std::runtime_error("unknown clustering parameter " + name);
    }
    if (const char* projection = std::getenv("QUORILO_BENCH_PROJECTION"); projection && learned)
        p.projection = projection;
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const bool learned = argc > 1 && std::string(argv[1]) == "--learned";
    const auto chosen = quorilo::bench::takeKitChoice(argc, argv);
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--windows")) {
        std::fprintf(stderr, "usage: bench_voiceprint_voices [--learned|--separations|--frames|--count] LABEL FOLDER [--windows OUT]\n");
        return 2;
    }
    try {
        const std::string label = argv[1], folder = argv[2];
        std::ifstream manifest(folder + "/manifest.tsv");
        if (!manifest) throw std::runtime_error("cannot read " + folder + "/manifest.tsv");
        std::string line;
        size_t voices = 0;
        std::vector<Row> rows;
        while (std::getline(manifest, line)) {
            if (line.rfind("# voices ", 0) == 0) {
                voices = std::stoul(line.substr(9));
                continue;
            }
            std::istringstream in(line);
            Row r;
            if (in >> r.name >> r.kind >> r.speakers) rows.push_back(r);
        }
        std::ofstream windows;
        if (argc == 5) windows.open(argv[4]);

        std::optional<VoiceprintKit> kit;
        if (!windows.is_open()) kit.emplace(tuned(chosen, learned));
        size_t right = 0, alone = 0, split = 0;
        double confusion = 0, speech = 0;
        for (size_t c = 0; c < rows.size(); ++c) {
            const auto& r = rows[c];
            const auto samples = AudioLoader::loadSamples(folder + "/" + r.name + ".wav");
            const auto reference = quorilo::bench::readTurns(folder + "/" + r.name + ".turns");
            if (windows.is_open()) {
                writeWindows(samples, reference, c, windows);
                continue;
            }
            const auto turns = kit->diarize(samples, std::nullopt);
            const size_t found = quorilo::bench::distinctSpeakers(turns);
            const auto score = quorilo::bench::score(reference, turns);
            right += found == r.speakers ? 1 : 0;
            if (r.kind == "alone") {
                ++alone;
                split += found > 1 ? 1 : 0;
            }
            confusion += score.confusion;
            speech += score.speech;
            std::printf("%-56s %-8s %6.1f s  speakers %zu (expected %zu)  confusion %.1f %%%s\n", r.name.c_str(),
                        r.kind.c_str(), double(samples.size()) / 16000, found, r.speakers,
                        100 * score.confusion / std::max(1e-9, score.speech), found == r.speakers ? "" : "  WRONG");
        }
        if (windows.is_open()) return 0;
        std::printf("%s voices: %zu voices, %zu conversations: count right on %zu of %zu; one voice split: %zu of %zu; "
                    "confusion %.1f %%\n",
                    label.c_str(), voices, rows.size(), right, rows.size(), split, alone,
                    100 * confusion / std::max(1e-9, speech));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
