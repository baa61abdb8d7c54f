#pragma once
// Audio fixtures made at test time with flite, sox and ffmpeg. Expensive ones are
// cached under the build tree and made under a file lock, because every test runs
// as its own process under `ctest -j`.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorilo::test {

// The shared cache folder: <build dir>/test-fixtures (QUORILO_FIXTURE_CACHE overrides).
std::filesystem::path fixtureCache();

// Returns <cache>/<name>, making it first with make(tempPath) when missing. Only one
// process makes a given fixture; the file appears whole (made aside, then renamed).
// make must write tempPath (whose extension is that of name) or throw.
std::filesystem::path cachedFixture(const std::string& name,
                                    const std::function<void(const std::filesystem::path&)>& make);

// Runs a shell command and throws std::runtime_error with the command when it fails.
void runOrThrow(const std::string& command);

// flite voices, usable as distinct speakers.
enum class Voice { slt, rms, awb };
std::string voiceName(Voice voice);

// Spoken text as a 16 kHz mono 16-bit WAV (cached by voice and text).
std::filesystem::path speechWAV(const std::string& text, Voice voice = Voice::slt);

// Silence / a sine tone as WAV, 16-bit, at the given rate and channel count (cached).
std::filesystem::path silenceWAV(double seconds, int rate = 16000, int channels = 1);
std::filesystem::path toneWAV(double frequency, double seconds, int rate = 16000, int channels = 1);

// Concatenates audio files (same rate and channels) with sox (cached by name).
std::filesystem::path concatenated(const std::string& name, const std::vector<std::filesystem::path>& parts);

// Converts a file with ffmpeg: `ffmpeg -i source <ffmpegArgs> <cache>/<name>` (cached by name;
// the name's extension picks the container unless ffmpegArgs says otherwise).
std::filesystem::path converted(const std::string& name, const std::filesystem::path& source,
                                const std::string& ffmpegArgs = "");

// Media duration in seconds as ffprobe reports it.
double probeDuration(const std::filesystem::path& file);
// The length of the sound that decodes, counted by ffmpeg (not taken from a header).
double decodedDuration(const std::filesystem::path& file);

// What the ffmpeg command line decodes of audio track `track` (the first by
// default) of `file` alone, mixed to mono float samples at `rate`, from `start`
// seconds on. Throws when ffmpeg fails.
std::vector<float> ffmpegDecoded(const std::filesystem::path& file, int rate = 16000, double start = 0,
                                 int track = 0);

}  // namespace quorilo::test
