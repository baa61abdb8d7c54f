// Feeds mutated files to the program's readers, each in a child process with a
// time limit, and counts how every one ended:
//
//   fuzz_inputs media SEED_DIR WORK_DIR COUNT TIME_LIMIT_S RANDOM_SEED
//     every mutant of the seed media files goes through the audio loader, the
//     diarizer (on what loaded), the importer's duration, the WAV export and the
//     M4A extraction; the loader's sample count is then compared with what the
//     ffmpeg command line decodes from the same file;
//   fuzz_inputs store SEED_FILE WORK_DIR COUNT TIME_LIMIT_S RANDOM_SEED
//     every mutant of a library file (plus its transcript and AI results) goes
//     through the library's load and a save, and must afterwards either have
//     been read or still exist byte for byte in a kept-aside copy.
//
// Prints one line: "<kind> files=N clean=C errors=E crashes=X hangs=H lost=L"
// where clean counts files read without complaint and errors clean refusals.
// Everything but clean and errors must be 0. Media runs add
// "ffmpeg_decodes=D agree=A": of the D files the command line decodes at all,
// the A where the loader's count lies within 1 % of its count.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/ai_results.h"
#include "library/audio_transcode.h"
#include "library/atomic_file.h"
#include "library/library.h"
#include "library/library_file.h"
#include "library/paths.h"
#include "stt/audio_loader.h"
#include "stt/engines/voiceprint_kit.h"

namespace fs = std::filesystem;
using namespace quorilo;

namespace {

// Exit codes of a child; anything else (a signal, a sanitizer's exit code 1) is a crash.
enum Outcome { kClean = 0, kError = 10, kLost = 11 };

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
                for (int i = 0; i < 1 + static_cast<int>(rng() % 16); ++i) s[pick(s.size())] = static_cast<char>(rng());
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

// Samples the ffmpeg command line decodes, as mono float at 16 kHz, from the
// longest of the file's audio tracks (the loader mixes them, the longest
// setting the length); 0 when it decodes nothing.
long long commandLineSamples(const fs::path& file, int limitSeconds) {
    const std::string limit = "timeout " + std::to_string(limitSeconds) + " ";
    const std::string tracks = commandOutput(limit + "ffprobe -v quiet -select_streams a -show_entries stream=index "
                                             "-of csv=p=0 " + quoted(file) + " | wc -l");
    long long best = 0;
    const int count = std::min(tracks.empty() ? 0 : std::stoi(tracks), 8);
    for (int t = 0; t < count; ++t) {
        const std::string bytes = commandOutput(limit + "ffmpeg -nostdin -v quiet -i " + quoted(file) + " -map 0:a:" +
                                                std::to_string(t) + " -ac 1 -ar 16000 -f f32le - | wc -c");
        if (!bytes.empty()) best = std::max(best, std::stoll(bytes) / 4);
    }
    return best;
}

Outcome runMedia(const fs::path& file, const fs::path& work) {
    bool anyError = false;
    long long loaded = 0;
    try {
        const auto samples = stt::AudioLoader::loadSamples(file);
        loaded = static_cast<long long>(samples.size());
        stt::voiceprint::VoiceprintKit kit;
        (void)kit.diarize(samples, std::nullopt);
        (void)kit.diarize(samples, size_t(2));
    } catch (const std::exception&) {
        anyError = true;
    }
    writeAll(work / "loaded", std::to_string(loaded));
    try {
        (void)library::AudioTranscode::audioDuration(file);
    } catch (const std::exception&) {
        anyError = true;
    }
    try {
        library::AudioTranscode::toWav(file, work / "out.wav");
    } catch (const std::exception&) {
        anyError = true;
    }
    try {
        library::AudioTranscode::extractToM4A(file, work / "out.m4a");
    } catch (const std::exception&) {
        anyError = true;
    }
    return anyError ? kError : kClean;
}

// A kept-aside copy with exactly these bytes.
bool keptAside(const fs::path& folder, const std::string& name, const std::string& bytes) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().filename().string().rfind(name + ".corrupt-", 0) == 0 && readAll(e.path()) == bytes) return true;
    }
    return false;
}

Outcome runStore(const std::string& libraryBytes, const std::string& transcriptBytes, const std::string& aiBytes,
                 const fs::path& work) {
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
        if (decodable && lib.notes().size() != library::decodeLibrary(libraryBytes).notes.size() + 1) return kLost;
    }
    // What could not be read is still there, byte for byte.
    if (!decodable && !keptAside(paths.root(), "library.json", libraryBytes)) return kLost;
    return problems ? kError : kClean;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: fuzz_inputs media|store SEED WORK COUNT TIME_LIMIT_S RANDOM_SEED\n";
        return 2;
    }
    const std::string kind = argv[1];
    const fs::path seed = argv[2], work = argv[3];
    const int count = std::stoi(argv[4]);
    const auto limit = std::chrono::seconds(std::stoi(argv[5]));
    std::mt19937_64 rng(std::stoull(argv[6]));

    std::vector<std::string> seeds;
    std::string transcript, ai;
    if (kind == "media") {
        for (const auto& e : fs::directory_iterator(seed)) seeds.push_back(readAll(e.path()));
    } else {
        seeds.push_back(readAll(seed));
        stt::Transcript t;
        t.segments.push_back(stt::Segment{0, 0.0, 1.0, "hello"});
        t.engineId = "fuzz";
        transcript = stt::encodeTranscript(t);
        ai = library::encodeAIResults(library::AIResults{{library::AIItem{"A", "summary", std::nullopt, "s", {}}}});
    }
    if (seeds.empty()) return 2;

    int clean = 0, errors = 0, crashes = 0, hangs = 0, lost = 0, ffmpegDecodes = 0, agree = 0;
    for (int i = 0; i < count; ++i) {
        const fs::path dir = work / std::to_string(i);
        fs::create_directories(dir);
        const std::string bytes = mutate(seeds[static_cast<size_t>(i) % seeds.size()], rng);
        // Store runs damage the transcript and AI results as well, now and then.
        const std::string t = (rng() % 3 == 0) ? mutate(transcript, rng) : transcript;
        const std::string a = (rng() % 3 == 0) ? mutate(ai, rng) : ai;
        const fs::path input = dir / "input.media";
        if (kind == "media") writeAll(input, bytes);

        const pid_t child = fork();
        if (child == 0) {
            alarm(static_cast<unsigned>(limit.count() * 2));  // a last resort should the parent die
            const Outcome o = kind == "media" ? runMedia(input, dir) : runStore(bytes, t, a, dir);
            std::fflush(nullptr);
            _exit(o);
        }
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
        if (!finished) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ++hangs;
            std::cerr << "hang: mutant " << i << "\n";
            writeAll(work / ("hang-" + std::to_string(i)), bytes);
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == kClean) {
            ++clean;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == kError) {
            ++errors;
        } else if (WIFEXITED(status) && WEXITSTATUS(status) == kLost) {
            ++lost;
            std::cerr << "lost: mutant " << i << "\n";
            writeAll(work / ("lost-" + std::to_string(i)), bytes);
        } else {
            ++crashes;
            std::cerr << "crash: mutant " << i << " status " << status << "\n";
            writeAll(work / ("crash-" + std::to_string(i)), bytes);
        }
        const bool ended = finished && WIFEXITED(status) && WEXITSTATUS(status) != kLost;
        if (kind == "media" && ended) {
            const long long reference = commandLineSamples(input, static_cast<int>(limit.count()));
            const std::string loadedText = readAll(dir / "loaded");
            const long long loaded = loadedText.empty() ? 0 : std::stoll(loadedText);
            if (reference > 0) {
                ++ffmpegDecodes;
                if (std::llabs(loaded - reference) <= reference / 100) {
                    ++agree;
                } else {
                    std::cerr << "disagree: mutant " << i << " loader " << loaded << " ffmpeg " << reference << "\n";
                    writeAll(work / ("disagree-" + std::to_string(i)), bytes);
                }
            }
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::cout << kind << " files=" << count << " clean=" << clean << " errors=" << errors << " crashes=" << crashes
              << " hangs=" << hangs << " lost=" << lost;
    if (kind == "media") std::cout << " ffmpeg_decodes=" << ffmpegDecodes << " agree=" << agree;
    std::cout << std::endl;
    return crashes + hangs + lost == 0 ? 0 : 1;
}
