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

// Writes the first audio track of `source` that can be decoded to `destination`
// as M4A, replacing any file there: AAC is copied, unless a packet cannot be
// copied, the stream's configuration (rate, channels, profile) changes or its
// timestamps do not count samples, and then decoded and encoded again like any
// other codec. Throws
// NoAudioError or MediaError; a failed run removes its partial output.
void extractToM4A(const std::filesystem::path& source, const std::filesystem::path& destination,
                  std::stop_token stop = {}, const Progress& progress = {});

// Decodes `source` into a RIFF/WAVE file of 16-bit little-endian PCM at the
// decoded rate and channel count (later frames in another format are converted
// to it), written in blocks of 32,768 frames. Everything that decodes is kept,
// except codec padding past the container's stated end. A format no WAV header
// can state (a byte rate past 32 bits) throws MediaError before anything is
// written.
void toWav(const std::filesystem::path& source, const std::filesystem::path& destination,
           std::stop_token stop = {}, const Progress& progress = {});

// Duration of the first decodable audio track in seconds, as decoded (the
// stated duration only trims codec padding). Throws NoAudioError, or
// MediaError when nothing decodes; `stop` ends the decoding with
// stt::CancellationError.
double audioDuration(const std::filesystem::path& source, std::stop_token stop = {});

// Throws the library's error for a failure of the shared decoder: NoAudioError
// when the file has no audio track with a decoder, else MediaError naming the
// file (`file`) or the stage that failed.
[[noreturn]] void throwMediaError(const stt::MediaDecoder::Error& error, const std::filesystem::path& file);

// The file's first audio track with a decoder, opened through the shared
// decoder; its failures are thrown as throwMediaError() throws them.
stt::MediaDecoder openFirstTrack(const std::filesystem::path& file);

}  // namespace AudioTranscode
}  // namespace quorilo::library
