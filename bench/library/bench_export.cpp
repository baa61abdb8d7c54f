// Times the note export in every format on a note with a long generated
// transcript (one segment every four seconds, two speakers taking turns, word
// timings), through Exporter::exportNote as the program calls it. The same-run
// reference of each format is the floor its export pays: the exported file's own
// bytes written as one block to a new file and flushed to the disk (open, write,
// fsync, close; the export stores its file durably too), so the ratio is what
// making the format costs over storing it.
//
// bench_export <hours> <runs> <keep-folder>
//   prints one line per format (after one warm-up export that also reads the
//   transcript into the library's cache): <runs> alternating pairs of the export
//   and its reference, the best and median times of each and the median of the
//   pairs' ratios beside the best case; copies each exported file into
//   <keep-folder> as export.<ext> for the script's checks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "library/atomic_file.h"
#include "library/exporter.h"
#include "library/library.h"
#include "library/library_file.h"
#include "library/paths.h"
#include "library/text_match.h"

using namespace quorilo::library;
namespace fs = std::filesystem;

namespace {
using Steady = std::chrono::steady_clock;

double since(Steady::time_point t0) { return std::chrono::duration<double>(Steady::now() - t0).count(); }

const char* kWords[] = {"budget",  "meeting", "review",   "quarter", "design",     "launch",  "customer",
                        "release", "team",    "hiring",   "roadmap", "metrics",    "privacy", "audio",
                        "the",     "we",      "should",   "next",    "transcript", "summary", "café",
                        "naïve",   "planning", "decision", "and",    "because",    "of",      "it"};
constexpr size_t kWordCount = sizeof kWords / sizeof *kWords;

quorilo::stt::Transcript makeTranscript(double seconds, std::mt19937& rng) {
    quorilo::stt::Transcript t;
    t.speakers = {quorilo::stt::Speaker(0, std::string("Anna")), quorilo::stt::Speaker(1, std::string("Ben"))};
    int64_t speaker = 0;
    int64_t id = 0;
    for (double at = 0; at + 4 <= seconds; at += 4) {
        if (rng() % 4 == 0) speaker = 1 - speaker;  // turns of a few segments
        quorilo::stt::Segment seg;
        seg.id = id++;
        seg.start = at;
        seg.end = at + 3.8;
        seg.speakerId = speaker;
        seg.confidence = 0.9f;
        const int words = 8 + static_cast<int>(rng() % 6);
        for (int w = 0; w < words; ++w) {
            quorilo::stt::Word word;
            word.text = kWords[rng() % kWordCount];
            word.start = at + 3.8 * w / words;
            word.end = at + 3.8 * (w + 1) / words;
            word.confidence = 0.8f + static_cast<float>(rng() % 20) / 100.0f;
            word.speakerId = speaker;
            if (!seg.text.empty()) seg.text += ' ';
            seg.text += word.text;
            seg.words.push_back(std::move(word));
        }
        seg.text += '.';
        t.segments.push_back(std::move(seg));
    }
    t.duration = seconds;
    t.language = "en";
    t.engineId = "bench";
    t.modelId = "bench";
    return t;
}

// The reference: the bytes as one block in a new file, flushed to the disk.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double plainWrite(const fs::path& folder, const std::string& bytes) {
    fs::create_directories(folder);
    const fs::path file = folder / "plain";
    const auto t0 = Steady::now();
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + file.string());
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("cannot write " + file.string());
    const double s = since(t0);
    fs::remove(file);
    return s;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_export <hours> <runs> <keep-folder>\n");
        return 2;
    }
    const double hours = std::atof(argv[1]);
    const int runs = std::max(1, std::atoi(argv[2]));
    const fs::path keep = argv[3];
    if (!(hours > 0)) return 2;

    const fs::path base = fs::temp_directory_path() / ("quorilo-bench-export-" + std::to_string(::getpid()));
    int status = 0;
    try {
        Paths paths(base / "Quorilo", base / "tmp");
        std::mt19937 rng(7);
        const auto transcript = makeTranscript(hours * 3600, rng);
        Note note;
        note.id = 1714555800000;
        note.title = "Quarterly planning: budget, hiring & roadmap";
        note.createdAt = dateFromMs(note.id);
        note.durationMs = static_cast<int64_t>(hours * 3600 * 1000);
        note.status = TranscriptStatus::done;
        note.progress = 1;
        note.memo = "Decisions: hire two engineers; move the launch to June.";
        note.preview = text::firstGraphemes(transcript.text(), Library::kPreviewLength);
        writeFileAtomically(paths.transcriptFile(note.id), quorilo::stt::encodeTranscript(transcript));
        writeFileAtomically(paths.libraryFile(), encodeLibrary(LibraryStored{{note}, {}}));

        Library library(paths, systemClock(), nullptr, "en_US");
        const Note stored = *library.note(note.id);
        const ExportOpts opts;
        const std::string words = transcript.text();

        std::printf("export: %.1f h transcript, %zu segments, %zu words (%.0f kB of text), 2 speakers\n", hours,
                    transcript.segments.size(), static_cast<size_t>(std::count(words.begin(), words.end(), ' ') + 1),
                    static_cast<double>(words.size()) / 1e3);
        std::fflush(stdout);
        fs::create_directories(keep);
        for (NoteFormat format : allNoteFormats) {
            const std::string ext(rawValue(format));
            fs::path last = Exporter::exportNote(library, stored, format, opts);  // warm-up (and transcript cache)
            const auto size = fs::file_size(last);
            std::string bytes(size, '\0');
            std::ifstream(last, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size));
            std::vector<double> ours, reference, ratios;
            for (int i = 0; i < runs; ++i) {
                // Alternate who goes first, so that a drift in the machine's load favours neither.
                const auto exportOnce = [&] {
                    fs::remove_all(last.parent_path());
                    const auto t0 = Steady::now();
                    last = Exporter::exportNote(library, stored, format, opts);
                    ours.push_back(since(t0));
                };
                if (i % 2 == 0) exportOnce();
                reference.push_back(plainWrite(base / "plain", bytes));
                if (i % 2 == 1) exportOnce();
                ratios.push_back(ours.back() / reference.back());
            }
            fs::copy_file(last, keep / ("export." + ext), fs::copy_options::overwrite_existing);
            fs::remove_all(last.parent_path());
            const double best = *std::min_element(ours.begin(), ours.end());
            const double bestReference = *std::min_element(reference.begin(), reference.end());
            std::printf("export %-4s %8.4f s (median %.4f s) %8.1f kB, its bytes written and flushed %.4f s (median %.4f s), "
                        "ratio median %.1f over %d alternating pairs, best case %.1f\n",
                        ext.c_str(), best, median(ours), static_cast<double>(size) / 1e3, bestReference,
                        median(reference), median(ratios), runs, best / bestReference);
            std::fflush(stdout);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_export: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(base, ec);
    return status;
}
