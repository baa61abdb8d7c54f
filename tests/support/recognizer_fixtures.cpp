/*
 * Makes speech audio with command-line programs and scores recognised text against what was
 * spoken. A sentence becomes a shell command whose result stays in the cache folder, so a later
 * call with the same voice and text returns the stored file without running it. Decoding runs
 * afresh on each call, and scoring works on text alone.
 */
#include "support/recognizer_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "support/test_env.h"

namespace quorilo::test {

namespace fs = std::filesystem;

namespace {

fs::path cacheDir() {
    fs::path dir = fs::path(QUORILO_BINARY_DIR) / "test-fixtures" / "recognizer";
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        // The cast matters: isalnum and tolower are undefined for negative values. "Don't stop!"
        // gives "don't" and "stop".
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '\'') {
            cur += static_cast<char>(std::tolower(u));
        } else if (!cur.empty()) {
            out.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

}  // namespace

fs::path cachedFixture(const std::string& name, const std::string& command) {
    const fs::path dir = cacheDir();
    const fs::path target = dir / name;
    const int lock = ::open((dir / (name + ".lock")).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (lock < 0) throw std::runtime_error("cannot open fixture lock");
    ::flock(lock, LOCK_EX);
    std::string error;
    // Checked under the lock, so a process that waited finds the file the holder made.
    if (!fs::exists(target)) {
        // The rename puts only finished output at the target. The extension is repeated at the end
        // because ffmpeg picks the container from it.
        const fs::path partial = dir / (name + ".part." + std::to_string(::getpid()) + fs::path(name).extension().string());
        if (run("OUT=" + quote(partial.string()) + "; " + command) == 0 && fs::exists(partial)) fs::rename(partial, target);
        else error = "fixture command failed: " + command;
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    if (!error.empty()) throw std::runtime_error(error);
    return target;
}

fs::path fliteSentence(const std::string& text, const std::string& voice) {
    // The command is not part of the name: after a change to its options, files already cached are
    // still returned.
    const std::string name =
        "flite-" + voice + "-" + std::to_string(std::hash<std::string>{}(voice + "\n" + text)) + ".wav";
    return cachedFixture(name, "T=$(mktemp --suffix=.wav) && flite -voice " + quote(voice) + " -t " + quote(text) +
                                   " -o \"$T\" && ffmpeg -nostdin -loglevel error -y -i \"$T\" -ar 16000 -ac 1 "
                                   "-c:a pcm_s16le \"$OUT\"; S=$?; rm -f \"$T\"; exit $S");
}

std::vector<float> samples16k(const fs::path& file) {
    auto bytes = capture("ffmpeg -nostdin -loglevel error -i " + quote(file.string()) +
                         " -ac 1 -ar 16000 -f f32le -");
    if (!bytes) throw std::runtime_error("cannot decode " + file.string());
    std::vector<float> out(bytes->size() / sizeof(float));
    std::memcpy(out.data(), bytes->data(), out.size() * sizeof(float));
    return out;
}

double wordErrorRate(const std::string& reference, const std::string& hypothesis) {
    const auto ref = words(reference), hyp = words(hypothesis);
    if (ref.empty()) return hyp.empty() ? 0.0 : 1.0;
    // prev[j] is the distance from the reference words so far to the first j hypothesis words. "a
    // b c" against "a x c" gives 1/3; "a" against "a b c" gives 2.0, so the rate can pass 1.
    std::vector<size_t> prev(hyp.size() + 1), cur(hyp.size() + 1);
    for (size_t j = 0; j <= hyp.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= ref.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= hyp.size(); ++j)
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return static_cast<double>(prev[hyp.size()]) / static_cast<double>(ref.size());
}

}  // namespace quorilo::test
