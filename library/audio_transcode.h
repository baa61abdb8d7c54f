#pragma once
// Audio conversions of whole files with FFmpeg: the audio of any media file as
// M4A (stream copy when it already is AAC), and any audio as 16-bit PCM WAV.
#include <filesystem>
#include <functional>
#include <stop_token>

#include "library/m4a_writer.h"
#include "stt/media_decoder.h"

namespace quorilo::library {

// The file has no audio stream that can be decoded.
class NoAudioError : public MediaError {
  public:
    NoAudioError() : MediaError("no audio track") {}
};

namespace AudioTranscode {

// Told, on the converting thread, how many seconds of the source's audio are
// converted so far.
using Progress = std::function<void(double seconds)>;

// Every path mixes the audio tracks of a file that a player plays (see
// stt/track_choice.h; a track of which nothing decodes adds nothing), as the
// audio loader does, so that a note's audio, its exports and its transcript
// are the same sound.

// Writes the audio of `source` to `destination` as M4A, replacing any file
// there: a single AAC track is copied, unless a packet cannot be copied, the
// stream's configuration (rate, channels, profile) changes, its timestamps do
// not count samples or none of it decodes; otherwise the mix is decoded and
// encoded. Throws NoAudioError or MediaError; a failed run removes its partial
// output. Every read ends once `stop` is requested (stt::CancellationError).
void extractToM4A(const std::filesystem::path& source, const std::filesystem::path& destination,
                  std::stop_token stop = {}, const Progress& progress = {});

// Decodes `source` into a WAVE file of 16-bit little-endian PCM at the decoded
// rate and channel count (of several tracks: the highest rate and the most
// channels; later frames in another format are converted), written in blocks
// of 32,768 frames: RIFF, or RF64 once the data passes what 32 bits can state.
// Everything that decodes is kept, except encoder padding the file marks. A
// format no WAV header can state (a byte rate past 32 bits) throws MediaError
// before anything is written.
void toWav(const std::filesystem::path& source, const std::filesystem::path& destination,
           std::stop_token stop = {}, const Progress& progress = {});

// Duration in seconds of the mix, as decoded: its longest track. Throws
// NoAudioError, or MediaError when nothing decodes; `stop` ends the decoding
// with stt::CancellationError.
double audioDuration(const std::filesystem::path& source, std::stop_token stop = {});

// Throws the library's error for a failure of the shared decoder: NoAudioError
// when the file has no audio track with a decoder, else MediaError naming the
// file (`file`) or the stage that failed.
[[noreturn]] void throwMediaError(const stt::MediaDecoder::Error& error, const std::filesystem::path& file);

// The file's audio tracks opened through the shared decoder; its failures are
// thrown as throwMediaError() throws them.
stt::MediaDecoder openMedia(const std::filesystem::path& file, std::stop_token stop = {});

}  // namespace AudioTranscode
}  // namespace quorilo::library
