// Feeds damaged files to the program's readers, each reader in a child process
// with a time limit, and counts how every one ended:
//
//   fuzz_inputs media SEED_DIR WORK_DIR COUNT TIME_LIMIT_S RANDOM_SEED
//     mutants of the seed media files (named like their seed, so that the import
//     copies or extracts them as it would the seed) go through every path below;
//   fuzz_inputs files WORK_DIR TIME_LIMIT_S FILE...
//     the given files, as they are, go through every path, and each prints the line
//     "FILE load=N dur=N wav=N m4a=N import=N ffmpeg=N": 16 kHz mono sample counts
//     of the audio loader; of the note's duration after an import; of what the
//     ffmpeg command line decodes from the WAV export, the M4A extraction and the
//     import's stored file; and of the command line on the file itself: the
//     sound of every track a player plays, each decoded alone and placed at its
//     start, as long as the one that ends last. A path
//     that refused the file shows "error", one that died "crash", one past the
//     time limit "hang", one that changed its input or left a file it should not
//     have "lost";
//   fuzz_inputs store SEED_FILE WORK_DIR COUNT TIME_LIMIT_S RANDOM_SEED
//     every mutant of a library file (plus its transcript and AI results) goes
//     through the library's load and a save, and must afterwards either have
//     been read or still exist byte for byte in a kept-aside copy.
//
// Ends with one line: "<kind> files=N clean=C errors=E crashes=X hangs=H lost=L"
// where clean counts files every path read without complaint and errors those
// some path refused cleanly. Media and files runs add "ffmpeg_decodes=D" (the
// files the command line decodes at all), for each path "<path>_agree=A": of
// those D, the A where the path's count lies within 1 % of the command line's,
// "all_agree" where every path's does, "refusals=R" (files refused on purpose
// by a listed rule though the command line decodes them) and "disagreements=G"
// (the rest of D - all_agree). Crashes, hangs, losses and disagreements must be
// 0: the exit status is 1 otherwise.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/importer.h"
#include "library/ai_results.h"
#include "library/atomic_file.h"
#include "library/audio_transcode.h"
#include "library/library.h"
#include "library/library_file.h"
#include "library/paths.h"
#include "stt/audio_loader.h"
#include "stt/engines/voiceprint_kit.h"
#include "stt/media_decoder.h"

namespace fs = std::filesystem;
using namespace quorilo;

namespace {

std::string readAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// One of the damages files meet: flipped bytes, a cut, a repeated or removed
// stretch, a header field set to an extreme.
std::string mutate(std::string s, std::mt19937_64& rng) {
    if (s.empty()) return s;
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % std::max<size_t>(n, 1)); };
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds && !s.empty(); ++r) {
        switch (rng() % 6) {
            case 0:  // a few random bytes
                for (int i = 0; i < 1 + static_cast<int>(rng() % 16); ++i)
                    s[pick(s.size())] = static_cast<char>(rng());
                break;
            case 1:  // cut short
                s.resize(pick(s.size()));
                break;
            case 2: {  // a stretch repeated
                size_t at = pick(s.size()), len = 1 + pick(std::min<size_t>(s.size() - at, 4096));
                s.insert(at, s.substr(at, len));
                break;
            }
            case 3: {  // a stretch removed
                size_t at = pick(s.size()), len = 1 + pick(std::min<size_t>(s.size() - at, 4096));
                s.erase(at, len);
                break;
            }
            case 4: {  // a 32-bit field near the start set to an extreme
                size_t at = pick(std::min<size_t>(s.size(), 512));
                const char extreme = (rng() & 1) ? '\xFF' : '\0';
                for (size_t i = at; i < at + 4 && i < s.size(); ++i) s[i] = extreme;
                break;
            }
            default: {  // structure characters of text files
                static const char structural[] = "{}[]\",:\\0-e.";
                for (int i = 0; i < 1 + static_cast<int>(rng() % 8); ++i)
                    s[pick(s.size())] = structural[rng() % (sizeof structural - 1)];
                break;
            }
        }
    }
    return s;
}

// Runs a shell command and returns its standard output.
std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

std::string quoted(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// How one path ended: a sample count, or the way it failed.
struct Ended {
    enum Kind { count, error, crash, hang, lost } kind = error;
    long long samples = 0;

    static Ended of(long long n) { return {count, n}; }
    std::string text() const {
        static const char* const names[] = {"", "error", "crash", "hang", "lost"};
        return kind == count ? std::to_string(samples) : names[kind];
    }
    // Within 1 % of the command line's count.
    bool agrees(long long reference) const {
        return kind == count && std::llabs(samples - reference) <= reference / 100;
    }
};

// Exit codes of a child; anything else (a signal, a sanitizer's exit code 1) is a crash.
enum Outcome { kClean = 0, kError = 10, kLost = 11 };

// Runs `body` in a child process with a time limit. The child hands a count
// back through a pipe; an exception that leaves it is a clean refusal when
// `refusals` is set (a reader's error), else a crash.
Ended inChild(std::chrono::seconds limit, const std::function<Outcome(long long& samples)>& body,
              bool refusals = true) {
    int fds[2];
    if (pipe(fds) != 0) return {Ended::crash};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(limit.count() * 2));  // a last resort should the parent die
        long long samples = 0;
        Outcome o = kError;
        if (!refusals) {
            o = body(samples);
        } else {
            try {
                o = body(samples);
            } catch (const std::exception& e) {
                std::cerr << "  refused: " << e.what() << "\n";
            }
        }
        if (write(fds[1], &samples, sizeof samples) != sizeof samples) o = kError;
        std::fflush(nullptr);
        _exit(o);
    }
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool finished = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(child, &status, WNOHANG) == child) {
            finished = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    long long samples = 0;
    const bool handed = finished && read(fds[0], &samples, sizeof samples) == sizeof samples;
    close(fds[0]);
    if (!finished) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return {Ended::hang};
    }
    if (!WIFEXITED(status)) return {Ended::crash};
    switch (WEXITSTATUS(status)) {
        case kClean:
            return handed ? Ended::of(samples) : Ended{Ended::crash};
        case kError:
            return {Ended::error};
        case kLost:
            return {Ended::lost};
        default:
            return {Ended::crash};
    }
}

// What ffprobe says of the audio tracks of a file and of the file.
struct Probed {
    struct Track {
        std::string codec, language;
        int rate = 0;
        std::string seconds;  // as stated, or empty
        std::optional<double> start;
        bool isDefault = false, alternative = false;
    };
    std::vector<Track> tracks;
    bool mov = false;
    double seconds = 0;  // the file's stated length, 0 when unknown
};

Probed probe(const fs::path& file, std::chrono::seconds limit) {
    std::istringstream lines(commandOutput(
        "timeout " + std::to_string(limit.count()) +
        " ffprobe -v quiet -select_streams a -show_entries "
        "stream=codec_name,sample_rate,duration,start_time:stream_disposition=default,comment,dub,"
        "visual_impaired,hearing_impaired,descriptions:stream_tags=language:format=format_name,duration "
        "-of flat " +
        quoted(file)));
    Probed out;
    auto number = [](const std::string& text) -> std::optional<double> {
        try {
            return std::stod(text);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    for (std::string line; std::getline(lines, line);) {
        // "streams.stream.<n>.<key>=<value>" or "format.<key>=<value>", values maybe quoted.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string name = line.substr(0, equals), value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (name.rfind("format.", 0) == 0) {
            if (name == "format.format_name") out.mov = value.rfind("mov,", 0) == 0;
            if (name == "format.duration") out.seconds = number(value).value_or(0);
            continue;
        }
        const std::string prefix = "streams.stream.";
        const size_t dot = name.find('.', prefix.size());
        if (name.rfind(prefix, 0) != 0 || dot == std::string::npos) continue;
        const auto parsed = number(name.substr(prefix.size(), dot - prefix.size()));
        if (!parsed || *parsed < 0 || *parsed >= 100000) continue;
        const size_t index = static_cast<size_t>(*parsed);
        const std::string key = name.substr(dot + 1);
        if (out.tracks.size() <= index) out.tracks.resize(index + 1);
        Probed::Track& t = out.tracks[index];
        if (key == "codec_name") t.codec = value;
        if (key == "sample_rate") t.rate = static_cast<int>(number(value).value_or(0));
        if (key == "duration") t.seconds = value;
        if (key == "start_time") t.start = number(value);
        if (key == "tags.language") t.language = value == "und" ? "" : value;
        if (key == "disposition.default") t.isDefault = value == "1";
        if (key.rfind("disposition.", 0) == 0 && key != "disposition.default" && value == "1")
            t.alternative = true;
    }
    return out;
}

// Samples the ffmpeg command line decodes from audio track `index` of `file`
// alone, at 16 kHz; "hang" past the time limit. The first channel stands for
// the mix, whose length is the same: the command line cannot mix channels it
// has no layout for. In an MP4 or QuickTime file the command line (5.1) keeps
// AAC's padding past the length the edit list states, where players stop: up
// to two AAC frames past it, the stated length counts, as the program counts it.
Ended commandLineTrack(const fs::path& file, const Probed& probed, size_t index, std::chrono::seconds limit) {
    // "<bytes> <ffmpeg's status>": 124 is the time limit's.
    const std::string decoded = commandOutput(
        "bash -c 'set -o pipefail; n=$(timeout " + std::to_string(limit.count()) +
        " ffmpeg -nostdin -v quiet -i \"$0\" -map 0:a:" + std::to_string(index) +
        " -af pan=mono\\|c0=c0 -ar 16000 -f f32le - | wc -c); echo \"$n $?\"' " + quoted(file));
    std::istringstream fields(decoded);
    long long bytes = 0;
    int status = 0;
    fields >> bytes >> status;
    Ended track = status == 124 ? Ended{Ended::hang} : Ended::of(bytes / 4);
    const Probed::Track& t = probed.tracks[index];
    if (probed.mov && t.codec == "aac" && track.kind == Ended::count && t.rate > 0) {
        try {
            const auto stated = std::llround(std::stod(t.seconds) * stt::AudioLoader::sampleRate);
            const auto padding = 2 * 1024 * static_cast<long long>(stt::AudioLoader::sampleRate) / t.rate;
            if (track.samples > stated && track.samples - stated <= padding) track.samples = stated;
        } catch (const std::exception&) {  // no stated length: the decoded count stands
        }
    }
    return track;
}

// The command line's count of the sound of `file`, at 16 kHz: of every audio
// track a player plays (the first marked default, else the first not marked an
// alternative, and every other one neither marked an alternative nor of another
// stated language), each decoded alone and placed at its start after the
// earliest of them; "hang" when a track ran past the time limit. Tracks with no
// codec or a rate no real audio has are left out, as the program leaves them.
Ended commandLineMix(const fs::path& file, std::chrono::seconds limit) {
    const Probed probed = probe(file, limit);
    std::vector<size_t> candidates;
    for (size_t i = 0; i < probed.tracks.size(); ++i) {
        const auto& t = probed.tracks[i];
        if (!t.codec.empty() && t.codec != "none" && (t.rate == 0 || stt::MediaDecoder::plausibleRate(t.rate)))
            candidates.push_back(i);
    }
    if (candidates.empty()) return Ended::of(0);
    auto lead = std::find_if(candidates.begin(), candidates.end(),
                             [&](size_t i) { return probed.tracks[i].isDefault; });
    if (lead == candidates.end())
        lead = std::find_if(candidates.begin(), candidates.end(),
                            [&](size_t i) { return !probed.tracks[i].alternative; });
    if (lead == candidates.end()) lead = candidates.begin();
    const std::string leadLanguage = probed.tracks[*lead].language;
    std::vector<size_t> heard;
    for (size_t i : candidates) {
        const auto& t = probed.tracks[i];
        if (i == *lead || (!t.alternative && (t.language.empty() || leadLanguage.empty() ||
                                              t.language == leadLanguage)))
            heard.push_back(i);
    }
    std::optional<double> origin;
    for (size_t i : heard)
        if (const auto& s = probed.tracks[i].start; s && (!origin || *s < *origin)) origin = s;
    Ended mix = Ended::of(0);
    for (size_t i : heard) {
        const Ended t = commandLineTrack(file, probed, i, limit);
        if (t.kind == Ended::hang) return t;
        if (t.samples <= 0) continue;
        const auto& start = probed.tracks[i].start;
        const double offset = start && *start - *origin < probed.seconds ? *start - *origin : 0;
        mix.samples = std::max(mix.samples, std::llround(offset * stt::AudioLoader::sampleRate) + t.samples);
    }
    return mix;
}

// Rules by which the program refuses a file on purpose although the command
// line decodes it. A rule's name, or none.
std::optional<std::string> listedRefusal(const fs::path& file, std::chrono::seconds limit) {
    std::istringstream rates(
        commandOutput("timeout " + std::to_string(limit.count()) +
                      " ffprobe -v quiet -select_streams a -show_entries stream=sample_rate "
                      "-of csv=p=0 " +
                      quoted(file)));
    bool any = false;
    for (std::string rate; std::getline(rates, rate);) {
        try {
            if (stt::MediaDecoder::plausibleRate(std::stoi(rate))) return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
        any = true;
    }
    if (any) return "a sample rate no real audio has";
    return std::nullopt;
}

// The command line's count of a file a path wrote, or how the path ended.
Ended producedSamples(const Ended& path, const fs::path& file, std::chrono::seconds limit) {
    if (path.kind != Ended::count) return path;
    return commandLineMix(file, limit);
}

// The regular files under `folder`.
std::vector<fs::path> filesUnder(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) out.push_back(it->path());
    return out;
}

// A path lost something when its input changed, or when its folder holds
// anything but `expected` files (1 after a success that writes a file, else 0).
Ended checkedForLoss(Ended ended, const fs::path& input, const std::string& bytes, const fs::path& folder,
                     size_t written) {
    if (readAll(input) != bytes) return {Ended::lost};
    const size_t expected = ended.kind == Ended::count ? written : 0;
    if ((ended.kind == Ended::count || ended.kind == Ended::error) && filesUnder(folder).size() != expected)
        return {Ended::lost};
    return ended;
}

// One file through every path of the program that reads media.
struct Row {
    Ended load, dur, wav, m4a, import, ffmpeg;
    std::optional<std::string> refusal;  // a listed rule the file meets

    // The command line decodes something the paths can be held to.
    bool decodable() const { return ffmpeg.kind == Ended::count && ffmpeg.samples > 0; }
    // Every path makes the same sound: the mix of every track.
    std::vector<std::pair<const char*, bool>> agreement() const {
        const long long mix = ffmpeg.samples;
        return {{"load", load.agrees(mix)},
                {"dur", dur.agrees(mix)},
                {"wav", wav.agrees(mix)},
                {"m4a", m4a.agrees(mix)},
                {"import", import.agrees(mix)}};
    }
    bool allAgree() const {
        const auto a = agreement();
        return std::all_of(a.begin(), a.end(), [](const auto& p) { return p.second; });
    }
    // Every path refused the file by a listed rule.
    bool refusedOnPurpose() const {
        const auto all = paths();
        return refusal &&
               std::all_of(all.begin(), all.end(), [](const Ended* e) { return e->kind == Ended::error; });
    }
    std::string line() const {
        std::string s = "load=" + load.text() + " dur=" + dur.text() + " wav=" + wav.text() +
                        " m4a=" + m4a.text() + " import=" + import.text() + " ffmpeg=" + ffmpeg.text();
        if (decodable() && !allAgree() && refusedOnPurpose()) s += " (refused: " + *refusal + ")";
        return s;
    }
    // The worst way a path ended: crash, hang, lost, error or count.
    Ended::Kind worst() const {
        Ended::Kind w = Ended::count;
        for (const Ended* e : paths()) {
            if (e->kind == Ended::crash) return Ended::crash;
            if (e->kind == Ended::lost || (e->kind == Ended::hang && w != Ended::lost) ||
                (e->kind == Ended::error && w == Ended::count))
                w = e->kind;
        }
        return w;
    }
    std::array<const Ended*, 5> paths() const { return {&load, &dur, &wav, &m4a, &import}; }
};

Row runPaths(const fs::path& file, const fs::path& work, std::chrono::seconds limit) {
    Row row;
    const std::string bytes = readAll(file);
    // Each path works in a folder of its own, which must afterwards hold exactly what it wrote.
    auto folder = [&](const char* name) {
        const fs::path f = work / name;
        fs::create_directories(f);
        return f;
    };
    const fs::path loadDir = folder("load"), importDir = folder("import"), wavDir = folder("wav"),
                   m4aDir = folder("m4a");
    row.load = checkedForLoss(inChild(limit,
                                      [&](long long& samples) {
                                          const auto loaded = stt::AudioLoader::loadSamples(file);
                                          samples = static_cast<long long>(loaded.size());
                                          stt::voiceprint::VoiceprintKit kit;
                                          (void)kit.diarize(loaded, std::nullopt);
                                          (void)kit.diarize(loaded, size_t(2));
                                          return kClean;
                                      }),
                              file, bytes, loadDir, 0);
    // The import copies or extracts into its audio folder and measures the
    // note's duration there; the stored file is its only file.
    row.dur = checkedForLoss(inChild(limit,
                                     [&](long long& samples) {
                                         auto prepared = capture::Importer::prepare(file, 1, importDir, {});
                                         prepared.keep();
                                         samples =
                                             std::llround(prepared.seconds() * stt::AudioLoader::sampleRate);
                                         return kClean;
                                     }),
                             file, bytes, importDir, 1);
    const auto stored = filesUnder(importDir);
    row.import = stored.size() == 1 ? producedSamples(row.dur, stored.front(), limit) : row.dur;
    row.wav =
        producedSamples(checkedForLoss(inChild(limit,
                                               [&](long long&) {
                                                   library::AudioTranscode::toWav(file, wavDir / "out.wav");
                                                   return kClean;
                                               }),
                                       file, bytes, wavDir, 1),
                        wavDir / "out.wav", limit);
    row.m4a = producedSamples(checkedForLoss(inChild(limit,
                                                     [&](long long&) {
                                                         library::AudioTranscode::extractToM4A(
                                                             file, m4aDir / "out.m4a");
                                                         return kClean;
                                                     }),
                                             file, bytes, m4aDir, 1),
                              m4aDir / "out.m4a", limit);
    row.ffmpeg = commandLineMix(file, limit);
    row.refusal = listedRefusal(file, limit);
    return row;
}

// The totals of media and files runs.
struct Tally {
    int files = 0, clean = 0, errors = 0, crashes = 0, hangs = 0, lost = 0, ffmpegDecodes = 0, allAgree = 0,
        refusals = 0, disagreements = 0;
    std::vector<std::pair<std::string, int>> agree;

    // Counts the row; false when some path crashed, hung, lost something or
    // disagreed with the command line other than by a listed refusal.
    bool add(const Row& row) {
        ++files;
        const Ended::Kind worst = row.worst();
        clean += worst == Ended::count;
        errors += worst == Ended::error;
        crashes += worst == Ended::crash;
        hangs += worst == Ended::hang;
        lost += worst == Ended::lost;
        const bool fine = worst == Ended::count || worst == Ended::error;
        if (!row.decodable()) return fine;
        ++ffmpegDecodes;
        const auto a = row.agreement();
        if (agree.empty())
            for (const auto& [path, ok] : a) agree.emplace_back(path, 0);
        for (size_t i = 0; i < a.size(); ++i) agree[i].second += a[i].second;
        if (row.allAgree()) {
            ++allAgree;
            return fine;
        }
        if (row.refusedOnPurpose()) {
            ++refusals;
            return fine;
        }
        ++disagreements;
        return false;
    }
    bool failed() const { return crashes + hangs + lost + disagreements > 0; }
    std::string line(const std::string& kind) const {
        std::string s = kind + " files=" + std::to_string(files) + " clean=" + std::to_string(clean) +
                        " errors=" + std::to_string(errors) + " crashes=" + std::to_string(crashes) +
                        " hangs=" + std::to_string(hangs) + " lost=" + std::to_string(lost) +
                        " ffmpeg_decodes=" + std::to_string(ffmpegDecodes);
        for (const char* path : {"load", "dur", "wav", "m4a", "import"}) {
            int n = 0;
            for (const auto& [name, count] : agree)
                if (name == path) n = count;
            s += std::string(" ") + path + "_agree=" + std::to_string(n);
        }
        return s + " all_agree=" + std::to_string(allAgree) + " refusals=" + std::to_string(refusals) +
               " disagreements=" + std::to_string(disagreements);
    }
};

// A kept-aside copy with exactly these bytes.
bool keptAside(const fs::path& folder, const std::string& name, const std::string& bytes) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().filename().string().rfind(name + ".corrupt-", 0) == 0 && readAll(e.path()) == bytes)
            return true;
    }
    return false;
}

Outcome runStore(const std::string& libraryBytes, const std::string& transcriptBytes,
                 const std::string& aiBytes, const fs::path& work) {
    library::Paths paths(work / "data", work / "private");
    fs::create_directories(paths.root());
    writeAll(paths.libraryFile(), libraryBytes);
    writeAll(paths.transcriptFile(1), transcriptBytes);
    writeAll(paths.aiFile(1), aiBytes);
    bool decodable = true;
    try {
        (void)library::decodeLibrary(libraryBytes);
    } catch (const std::exception&) {
        decodable = false;
    }
    bool problems = false;
    {
        library::Library lib(paths, library::systemClock(), nullptr, "en");
        problems = !lib.loadProblems().empty();
        (void)lib.transcript(1);
        (void)lib.aiResults(1);
        library::Note n;
        n.id = 42;
        n.title = "added";
        lib.add(n);
        lib.saveTranscript(1, stt::Transcript{});
        lib.saveAI(1, library::AIResults{});
        if (lib.lastSaveError()) return kLost;
        if (decodable && lib.notes().size() != library::decodeLibrary(libraryBytes).notes.size() + 1)
            return kLost;
    }
    // What could not be read is still there, byte for byte.
    if (!decodable && !keptAside(paths.root(), "library.json", libraryBytes)) return kLost;
    return problems ? kError : kClean;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "";
    if (kind == "files" && argc >= 5) {
        const fs::path work = argv[2];
        const auto limit = std::chrono::seconds(std::stoi(argv[3]));
        Tally tally;
        for (int i = 4; i < argc; ++i) {
            const fs::path dir = work / std::to_string(i);
            fs::create_directories(dir);
            std::cerr << argv[i] << "\n";
            const Row row = runPaths(argv[i], dir, limit);
            if (!tally.add(row)) std::cerr << "failed: " << argv[i] << " " << row.line() << "\n";
            std::cout << argv[i] << " " << row.line() << std::endl;
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
        std::cout << tally.line(kind) << std::endl;
        return tally.failed() ? 1 : 0;
    }
    if (argc != 7 || (kind != "media" && kind != "store")) {
        std::cerr << "usage: fuzz_inputs media|store SEED WORK COUNT TIME_LIMIT_S RANDOM_SEED\n"
                     "       fuzz_inputs files WORK TIME_LIMIT_S FILE...\n";
        return 2;
    }
    const fs::path seed = argv[2], work = argv[3];
    const int count = std::stoi(argv[4]);
    const auto limit = std::chrono::seconds(std::stoi(argv[5]));
    std::mt19937_64 rng(std::stoull(argv[6]));

    std::vector<std::pair<std::string, std::string>> seeds;  // extension, bytes
    std::string transcript, ai;
    if (kind == "media") {
        for (const auto& e : fs::directory_iterator(seed))
            seeds.emplace_back(e.path().extension(), readAll(e.path()));
        std::sort(seeds.begin(), seeds.end());
    } else {
        seeds.emplace_back("", readAll(seed));
        stt::Transcript t;
        t.segments.push_back(stt::Segment{0, 0.0, 1.0, "hello"});
        t.engineId = "fuzz";
        transcript = stt::encodeTranscript(t);
        ai = library::encodeAIResults(
            library::AIResults{{library::AIItem{"A", "summary", std::nullopt, "s", {}}}});
    }
    if (seeds.empty()) return 2;

    Tally tally;
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        const fs::path dir = work / std::to_string(i);
        fs::create_directories(dir);
        const auto& [extension, original] = seeds[static_cast<size_t>(i) % seeds.size()];
        const std::string bytes = mutate(original, rng);
        // Store runs damage the transcript and AI results as well, now and then.
        const std::string t = (rng() % 3 == 0) ? mutate(transcript, rng) : transcript;
        const std::string a = (rng() % 3 == 0) ? mutate(ai, rng) : ai;
        const std::string name = "mutant-" + std::to_string(i) + extension;
        if (kind == "media") {
            const fs::path input = dir / name;
            writeAll(input, bytes);
            const Row row = runPaths(input, dir, limit);
            if (!tally.add(row)) {
                std::cerr << (row.worst() == Ended::crash  ? "crash"
                              : row.worst() == Ended::hang ? "hang"
                              : row.worst() == Ended::lost ? "lost"
                                                           : "disagree")
                          << ": " << name << " " << row.line() << "\n";
                writeAll(work / name, bytes);
            }
        } else {
            const Ended e = inChild(
                limit, [&](long long&) { return runStore(bytes, t, a, dir); }, false);
            tally.files++;
            tally.clean += e.kind == Ended::count;
            tally.errors += e.kind == Ended::error;
            tally.crashes += e.kind == Ended::crash;
            tally.hangs += e.kind == Ended::hang;
            lost += e.kind == Ended::lost;
            if (e.kind != Ended::count && e.kind != Ended::error) {
                std::cerr << e.text() << ": " << name << "\n";
                writeAll(work / name, bytes);
            }
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    if (kind == "media") {
        std::cout << tally.line(kind) << std::endl;
    } else {
        std::cout << kind << " files=" << tally.files << " clean=" << tally.clean
                  << " errors=" << tally.errors << " crashes=" << tally.crashes << " hangs=" << tally.hangs
                  << " lost=" << lost << std::endl;
    }
    return tally.failed() || lost > 0 ? 1 : 0;
}
