#pragma once
// Speech fixtures for the recogniser tests: flite sentences at 16 kHz, cached
// under the build folder (made once per build, under a file lock, since every
// test runs as its own process), plus a word error rate.
#include <filesystem>
#include <string>
#include <vector>

namespace quorilo::test {

// A 16 kHz mono 16-bit WAV of the text spoken by the flite voice (slt, rms, awb).
std::filesystem::path fliteSentence(const std::string& text, const std::string& voice = "slt");

// A cached file made by the shell command, which writes to the path "$OUT".
std::filesystem::path cachedFixture(const std::string& name, const std::string& command);

// The file's audio as 16 kHz mono float samples (decoded by the ffmpeg program).
std::vector<float> samples16k(const std::filesystem::path& file);

// Word-level edit distance over the reference's word count; case and
// punctuation are ignored.
double wordErrorRate(const std::string& reference, const std::string& hypothesis);

}  // namespace quorilo::test
