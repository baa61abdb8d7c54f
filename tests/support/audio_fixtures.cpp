/*
 * Makes test audio by running flite, sox and ffmpeg as shell commands, and measures or decodes
 * files with ffprobe and ffmpeg. The makers build a file name from their parameters, or take one
 * from the caller, and hand cachedFixture a callback that writes the sound. cachedFixture runs
 * that callback under a lock on the name, and only when the file is missing, so a name must stand
 * for one exact content. The probes at the end cache nothing.
 */
#include "support/audio_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "support/test_env.h"

namespace quorilo::test {

namespace fs = std::filesystem;

namespace {

// A short stable name for text of any length (FNV-1a).
std::string digest(const std::string& text) {
    // The result becomes part of cached file names, so changing these constants makes new fixtures
    // instead of reusing the old ones.
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    // Sixteen hex digits and the closing zero byte.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// Formats without padding zeros, for names and commands: 2 becomes "2" and 0.5 stays "0.5", where
// std::to_string would give "2.000000".
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Holds an exclusive flock for its lifetime. A second open of the same file waits too, even within
// one process, so a callback must not ask cachedFixture for its own name.
class FileLock {
public:
    explicit FileLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
    }
    ~FileLock() {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

}  // namespace

fs::path fixtureCache() {
    fs::path dir;
    // An empty variable counts as unset.
    if (const char* over = std::getenv("QUORILO_FIXTURE_CACHE"); over && *over) dir = over;
    else dir = fs::path(QUORILO_BINARY_DIR) / "test-fixtures";
    fs::create_directories(dir);
    return dir;
}

void runOrThrow(const std::string& command) {
    if (run(command) != 0) throw std::runtime_error("fixture command failed: " + command);
}

fs::path cachedFixture(const std::string& name, const std::function<void(const fs::path&)>& make) {
    const fs::path dir = fixtureCache();
    const fs::path target = dir / name;
    // The quick path takes no lock: a target appears only by rename, so one that exists is
    // complete.
    if (fs::exists(target)) return target;
    FileLock lock(dir / (name + ".lock"));
    // Another process may have made the file while this one waited for the lock.
    if (fs::exists(target)) return target;
    // The temporary lies in the same folder, so the rename stays within one file system. The name
    // goes last to keep its extension, from which sox and ffmpeg choose the format.
    const fs::path temp = dir / (".part-" + std::to_string(::getpid()) + "-" + name);
    try {
        make(temp);
        if (!fs::exists(temp)) throw std::runtime_error("fixture " + name + " was not made");
        fs::rename(temp, target);
    } catch (...) {
        // The error code overload keeps a failed removal from replacing the first exception.
        std::error_code ec;
        fs::remove(temp, ec);
        throw;
    }
    return target;
}

std::string voiceName(Voice voice) {
    switch (voice) {
        case Voice::slt: return "slt";
        case Voice::rms: return "rms";
        case Voice::awb: return "awb";
    }
    return "slt";
}

fs::path speechWAV(const std::string& text, Voice voice) {
    const std::string v = voiceName(voice);
    return cachedFixture("speech-" + v + "-" + digest(text) + ".wav", [&](const fs::path& out) {
        // flite's voices speak at 16 kHz already; sox makes sure of rate and format.
        const fs::path raw = out.string() + ".flite.wav";
        runOrThrow("flite -voice " + v + " -t " + quote(text) + " -o " + quote(raw.string()));
        // -R: the same dither at every build of the fixture, on every machine.
        int status = run("sox -q -R " + quote(raw.string()) + " -r 16000 -c 1 -b 16 -e signed-integer " +
                         quote(out.string()));
        // Removed before the status is looked at, so a sox failure leaves no flite output behind.
        fs::remove(raw);
        if (status != 0) throw std::runtime_error("sox failed on flite output");
    });
}

fs::path silenceWAV(double seconds, int rate, int channels) {
    return cachedFixture("silence-" + number(seconds) + "s-" + std::to_string(rate) + "-" +
                             std::to_string(channels) + ".wav",
                         [&](const fs::path& out) {
                             // -D: digital silence, not sox's random dither.
                             runOrThrow("sox -q -R -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                                        " -b 16 -e signed-integer " + quote(out.string()) + " trim 0 " +
                                        number(seconds));
                         });
}

fs::path toneWAV(double frequency, double seconds, int rate, int channels) {
    return cachedFixture("tone-" + number(frequency) + "hz-" + number(seconds) + "s-" + std::to_string(rate) + "-" +
                             std::to_string(channels) + ".wav",
                         [&](const fs::path& out) {
                             // -D: no random dither, so every build of the fixture is the same.
                             runOrThrow("sox -q -R -D -n -r " + std::to_string(rate) + " -c " +
                                        std::to_string(channels) + " -b 16 -e signed-integer " +
                                        quote(out.string()) + " synth " + number(seconds) + " sine " +
                                        number(frequency) + " vol 0.5");
                         });
}

// The name alone is the cache key: other parts under the same name return the earlier file.
fs::path concatenated(const std::string& name, const std::vector<fs::path>& parts) {
    return cachedFixture(name, [&](const fs::path& out) {
        std::string cmd = "sox -q -R -D";
        for (const auto& p : parts) cmd.append(" ").append(quote(p.string()));
        runOrThrow(cmd + " " + quote(out.string()));
    });
}

fs::path converted(const std::string& name, const fs::path& source, const std::string& ffmpegArgs) {
    return cachedFixture(name, [&](const fs::path& out) {
        // The temporary name keeps the extension, so ffmpeg picks the container from it.
        runOrThrow("ffmpeg -nostdin -loglevel error -y -i " + quote(source.string()) + " " + ffmpegArgs + " " +
                   quote(out.string()));
    });
}

// The output options strip section lines and the key, leaving just the number. std::stod throws
// when ffprobe prints N/A instead.
double probeDuration(const fs::path& file) {
    auto out = capture("ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " +
                       quote(file.string()));
    if (!out) throw std::runtime_error("ffprobe failed on " + file.string());
    return std::stod(*out);
}

double decodedDuration(const fs::path& file) {
    // Mono 16-bit at 48 kHz: two bytes a sample, whatever rates the file changes between.
    auto out = capture("ffmpeg -v error -i " + quote(file.string()) + " -ac 1 -ar 48000 -f s16le - | wc -c");
    if (!out) throw std::runtime_error("ffmpeg could not decode " + file.string());
    // One second is 96000 bytes: 96000 / 2 / 48000 = 1.
    return std::stod(*out) / 2 / 48000;
}

// With -ss after -i, ffmpeg decodes from the beginning and drops the sound before start, rather
// than seeking in the file.
std::vector<float> ffmpegDecoded(const fs::path& file, int rate, double start, int track) {
    auto out = capture("ffmpeg -nostdin -v error -i " + quote(file.string()) + " -map 0:a:" +
                       std::to_string(track) + " -ss " +
                       std::to_string(start) + " -ac 1 -ar " + std::to_string(rate) + " -f f32le -");
    if (!out) throw std::runtime_error("ffmpeg could not decode " + file.string());
    std::vector<float> samples(out->size() / sizeof(float));
    std::memcpy(samples.data(), out->data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace quorilo::test
