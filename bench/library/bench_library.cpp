// Times the library store on generated libraries: load (decode + purge check),
// save (encode + atomic write), search (first with transcripts read from disk,
// then from the cache) and the two list orders. The reference is a bare JSON
// parse of the same library file, so the load ratio shows our decoding cost; the
// load and the parse run in alternating pairs, and the ratio is the median over
// the pairs beside the best case.
//
// bench_library <size>...   prints one line per size.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/atomic_file.h"
#include "library/library.h"
#include "library/library_file.h"
#include "library/text_match.h"

using namespace quorilo::library;
namespace fs = std::filesystem;

namespace {
double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const char* kWords[] = {"budget", "meeting", "review", "quarter", "design",  "launch", "customer", "release",
                        "team",   "hiring",  "roadmap", "metrics", "privacy", "audio",  "transcript", "summary",
                        "café",   "Überblick", "naïve", "planning"};

std::string sentence(std::mt19937& rng, int words) {
    std::string s;
    for (int i = 0; i < words; ++i) {
        if (i) s += ' ';
        s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
    }
    return s;
}

void runSize(int n, const fs::path& base) {
    fs::path dir = base / ("lib-" + std::to_string(n));
    Paths paths(dir / "Quorilo", dir / "tmp");
    std::mt19937 rng(n);
    LibraryStored stored;
    const int64_t start = 1714555800000;
    for (int i = 0; i < n; ++i) {
        Note note;
        note.id = start + i;
        note.title = "Note " + std::to_string(n - i) + " " + sentence(rng, 3);
        note.createdAt = dateFromMs(start + static_cast<int64_t>(rng() % 1000000) * 1000);
        note.durationMs = rng() % 3600000;
        note.audioFile = "imp_" + std::to_string(note.id) + ".m4a";
        note.status = TranscriptStatus::done;
        note.progress = 1;
        note.memo = i % 10 == 0 ? sentence(rng, 8) : "";
        note.tags = {kWords[rng() % 20]};
        note.pinned = i % 50 == 0;
        stored.notes.push_back(note);
        quorilo::stt::Transcript t;
        double at = 0;
        for (int s = 0; s < 8; ++s) {
            t.segments.push_back(quorilo::stt::Segment{s, at, at + 4, sentence(rng, 14)});
            at += 4;
        }
        // One note in a hundred mentions the searched word, only in its transcript.
        if (i % 100 == 7) t.segments.back().text += " zeppelin";
        t.duration = at;
        t.engineId = "bench";
        stored.notes.back().preview = quorilo::library::text::firstGraphemes(t.text(), Library::kPreviewLength);
        writeFileAtomically(paths.transcriptFile(note.id), quorilo::stt::encodeTranscript(t));
    }
    std::string text = encodeLibrary(stored);
    writeFileAtomically(paths.libraryFile(), text);

    constexpr int kPairs = 5;
    std::vector<double> loads, parses, ratios;
    const auto parseOnce = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        auto parsed = nlohmann::json::parse(text);
        parses.push_back(since(t0));
    };
    const auto loadOnce = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        Library lib(paths, systemClock(), nullptr, "en_US");
        loads.push_back(since(t0));
    };
    for (int i = 0; i < kPairs; ++i) {
        // Alternate who goes first, so that a drift in the machine's load favours neither.
        if (i % 2 == 0) loadOnce();
        parseOnce();
        if (i % 2 == 1) loadOnce();
        ratios.push_back(loads.back() / parses.back());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double load = median(loads), parseRef = median(parses);
    const double bestRatio = *std::min_element(loads.begin(), loads.end()) / *std::min_element(parses.begin(), parses.end());

    Library lib(paths, systemClock(), nullptr, "en_US");

    auto t0 = std::chrono::steady_clock::now();
    lib.save();
    double save = since(t0);

    t0 = std::chrono::steady_clock::now();
    size_t hitsCold = lib.search("ZEPPELIN").size();
    double searchCold = since(t0);
    t0 = std::chrono::steady_clock::now();
    size_t hitsWarm = lib.search("zeppelin").size();
    double searchWarm = since(t0);

    auto live = lib.live();
    t0 = std::chrono::steady_clock::now();
    auto newest = lib.sorted(live, SortOrder::newest);
    double sortNewest = since(t0);
    t0 = std::chrono::steady_clock::now();
    auto byTitle = lib.sorted(live, SortOrder::title);
    double sortTitle = since(t0);

    std::printf(
        "size=%d notes=%zu file=%.1fMB load=%.4fs (json parse %.4fs, ratio median %.2f over %d alternating pairs, "
        "best case %.2f) save=%.4fs search_cold=%.4fs search_warm=%.4fs hits=%zu/%zu sort_newest=%.4fs "
        "sort_title=%.4fs\n",
        n, lib.notes().size(), static_cast<double>(text.size()) / 1e6, load, parseRef, median(ratios), kPairs, bestRatio,
        save,
        searchCold, searchWarm, hitsCold, hitsWarm, sortNewest, sortTitle);
    std::fflush(stdout);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_library <size>...\n");
        return 2;
    }
    fs::path base = fs::temp_directory_path() / ("quorilo-bench-library-" + std::to_string(::getpid()));
    fs::create_directories(base);
    for (int i = 1; i < argc; ++i) runSize(std::atoi(argv[i]), base);
    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
