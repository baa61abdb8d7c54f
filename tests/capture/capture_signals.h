#pragma once
// What capture tests play and measure: tone clients of a test daemon with the
// identity of a given application, and the level of one frequency in a file
// read back by the ffmpeg command line (not the code under test).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <cstdio>

#include "support/private_pulse.h"
#include "support/pulse_playout.h"

namespace quorilo::capture::test {

using namespace std::chrono_literals;

template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Raw 48 kHz mono float of a sine (amplitude `level`).
inline std::filesystem::path rawTone(const std::filesystem::path& dir, double hz, double seconds, float level = 0.5f) {
    const auto file = dir / ("tone_" + std::to_string(static_cast<int>(hz)) + "_" + std::to_string(seconds) + ".raw");
    std::ofstream out(file, std::ios::binary);
    const size_t n = static_cast<size_t>(seconds * 48000);
    for (size_t i = 0; i < n; ++i) {
        const float v = level * static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 48000));
        out.write(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return file;
}

// A playing client (pacat) whose stream carries `props` (e.g. the binary name of a
// meeting app), returned once it is heard: what it plays from then on reaches
// whatever records the sink at once. Its buffer holds a quarter second, so that
// a busy machine that keeps it (or the server) waiting does not make it skip.
inline quorilo::test::ChildProcess playTone(const quorilo::test::PrivatePulse& pulse, const std::filesystem::path& raw,
                                            const std::map<std::string, std::string>& props) {
    constexpr auto kLatency = 250ms;
    std::string prop;
    for (const auto& [k, v] : props) prop += (prop.empty() ? "" : " ") + k + "=" + v;
    quorilo::test::ChildProcess client(pulse.spawn({"pacat", "--playback", "--latency-msec=" + std::to_string(kLatency.count()),
                                                    "--raw", "--format=float32le", "--rate=48000", "--channels=1", raw.string()},
                                                   {"PULSE_PROP=" + prop}));
    if (!quorilo::test::waitUntilHeard(pulse.server(), client.pid(), kLatency))
        throw std::runtime_error("the tone client " + raw.filename().string() + " was never heard");
    return client;
}

// The first channel of a file at 16 kHz, as the ffmpeg command line decodes it
// (a tone keeps its amplitude; a stereo downmix would not).
inline std::vector<float> load(const std::filesystem::path& file) {
    const std::string command = "ffmpeg -v error -i '" + file.string() + "' -af 'pan=mono|c0=c0' -ar 16000 -f f32le -";
    std::vector<float> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    float buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 4096, pipe)) > 0) out.insert(out.end(), buffer, buffer + n);
    ::pclose(pipe);
    return out;
}

// Amplitude of `hz` in samples [from, to) seconds of 16 kHz mono audio (a sine of
// amplitude A gives about A): the mean of its amplitude in 50 ms blocks, each
// measured on its own (Hann window), so that a tone whose phase jumps, as when
// its client skips a few milliseconds, measures as present as it is.
inline double level(const std::vector<float>& s, double hz, double from, double to) {
    constexpr size_t kBlock = 800;
    const size_t a = static_cast<size_t>(std::max(0.0, from) * 16000), b = std::min(s.size(), static_cast<size_t>(to * 16000));
    if (b <= a) return 0;
    const size_t block = std::min(kBlock, b - a);
    double sum = 0;
    size_t blocks = 0;
    for (size_t start = a; start + block <= b; start += block, ++blocks) {
        double re = 0, im = 0, weights = 0;
        for (size_t i = 0; i < block; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(block));
            const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000;
            re += w * s[start + i] * std::cos(phase);
            im += w * s[start + i] * std::sin(phase);
            weights += w;
        }
        sum += 2 * std::sqrt(re * re + im * im) / weights;
    }
    return sum / static_cast<double>(blocks);
}

}  // namespace quorilo::capture::test
