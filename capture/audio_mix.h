#pragma once
// The recorded files of one recording made into one: every file whose audio
// lasts longer than 0.2 s is laid over the others from time zero at its own
// level (nothing is halved), the sum is kept inside full scale by a limiter,
// and the result is one AAC stream in an M4A file as long as the longest input.
#include <filesystem>
#include <stop_token>
#include <vector>

namespace quorilo::capture::AudioMix {

inline constexpr double kMinimumSeconds = 0.2;

// Writes the mix of `files` to `out` (replacing it); a file that cannot be read
// is left out, and a file of several tracks takes part with all of them, as
// every other reader of the program takes it. Throws CaptureError::nothingRecorded when no file has audio
// longer than kMinimumSeconds, the first read error when no readable file is
// left, else the media error of the mix; stt::CancellationError once `stop` is
// requested (checked at every block of the mix and every read of a file).
// Blocking: worker threads only.
void mix(const std::vector<std::filesystem::path>& files, const std::filesystem::path& out,
         std::stop_token stop = {});

// Whether a file's audio lasts longer than `seconds`: the
// container's word where it has one, else decoded only that far. Throws
// library::NoAudioError, or stt::CancellationError once `stop` is requested.
bool lastsLongerThan(const std::filesystem::path& file, double seconds, std::stop_token stop = {});

}  // namespace quorilo::capture::AudioMix
