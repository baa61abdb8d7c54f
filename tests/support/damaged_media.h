#pragma once
// Media files with the damage found in the wild: a header whose figures cannot
// be true for the data, and packets the decoder rejects.
#include <cstdint>
#include <filesystem>
#include <string>

namespace quorilo::test {

// A 2-second 32 kbit/s MP3 at `file` whose Xing/Info header claims `frames`
// MPEG frames (3: far shorter than the data; 0x7fffffff: about two years).
void writeMp3ClaimingFrames(const std::filesystem::path& file, uint32_t frames);

// A 3-second AAC .m4a at `file` whose media data is overwritten with `fill`:
// `bytes` bytes from the middle on (a packet or two the decoder rejects), or all
// of it when `all` is set (nothing decodes; the container stays intact). A fill
// of 0xFF starts the packets it covers with an ADTS sync word whose header is
// invalid, which a stream copy to M4A cannot repack.
void writeM4aWithDamagedPackets(const std::filesystem::path& file, size_t bytes, bool all = false,
                                char fill = 0x55);

// An MP3 cut off after about `keptSeconds` of its `statedSeconds` (a download
// that broke off): its Xing/Info header still states the whole length.
void writeCutMp3(const std::filesystem::path& file, double statedSeconds, double keptSeconds);

// Two 3-second MP3 files joined end to end, the first made with ffmpeg
// arguments `first` ("-ar 44100 -ac 1"), the second with `second`: one stream
// whose rate or channel count changes halfway.
void writeJoinedMp3(const std::filesystem::path& file, const std::string& first, const std::string& second);

// ADTS AAC whose configuration changes halfway: 3 s of 440 Hz at 44.1 kHz mono,
// then 3 s of 330 Hz at 48 kHz stereo, in one stream with running timestamps;
// as a raw ".aac" stream, or copied into MPEG-TS when `transportStream` is set.
void writeAacChangingConfiguration(const std::filesystem::path& file, bool transportStream);

// A 3-second AAC .m4a whose media header states `timeScale` ticks a second in
// place of the sample rate: its timestamps no longer count samples.
void writeM4aWithTimeScale(const std::filesystem::path& file, uint32_t timeScale);

// A 16-bit PCM WAV file whose header states `rate` Hz and `channels` channels
// (its byte rate computed without overflow, clipped to 32 bits), over `dataBytes`
// bytes of a ramp.
void writeWavStating(const std::filesystem::path& file, uint32_t rate, uint16_t channels, uint32_t dataBytes);

// A 5-second FLAC file whose fourth frame from the end does not decode.
void writeFlacWithDamagedFrameNearTheEnd(const std::filesystem::path& file);

// A Matroska file with two FLAC tracks (2 s of 440 Hz, 3 s of 1 kHz) whose
// first track names a codec nobody decodes.
void writeMkvWithUndecodableTrack(const std::filesystem::path& file);

// A 4-second GSM 6.10 WAV whose block alignment no GSM decoder accepts: the
// header's figures are plausible, but nothing decodes.
void writeGsmWavNothingDecodes(const std::filesystem::path& file);

// A 6-second MP4 of video and AAC audio whose video track points a chunk
// halfway past the end of the file (its chunk offset's top bits flipped): the
// audio is whole, but a reader of the video packets meets the end at 2 s.
void writeMp4WithVideoChunkPastTheEnd(const std::filesystem::path& file);

// A 6-second 44.1 kHz FLAC file with 8,000 bytes zeroed in its middle.
void writeFlacWithZeroedRange(const std::filesystem::path& file);

// A 6-second 44.1 kHz FLAC file whose second sixth is cut out: the rest is
// joined in the middle of a frame.
void writeSplicedFlac(const std::filesystem::path& file);

// A 16-bit PCM WAV (the plain format, no channel positions) whose header states
// `rate` and `channels`, over `frames` frames of a tone at a sixteenth of
// `rate`, alike in every channel.
void writePcmWav(const std::filesystem::path& file, uint32_t rate, uint16_t channels, uint32_t frames);

// An MP4 of two 3-second AAC tracks: silence, then a 330 Hz tone.
void writeTwoTracksFirstSilent(const std::filesystem::path& file);

// A Matroska file of three FLAC tracks: 2.0 s of 220 Hz, 3.5 s of 330 Hz and
// 2.7 s of 550 Hz.
void writeThreeTracksMkv(const std::filesystem::path& file);

// An MP4 of two 3-second AAC tracks (220 Hz, then 330 Hz) whose first track is
// damaged in its tables: every sample stated as 1 byte (nothing of it
// decodes), or a chunk offset a third of the way flipped 1 GiB past the end
// (a reader of that track alone stops there).
enum class FirstTrackDamage { samplesOfOneByte, chunkPastTheEnd };
void writeTwoAacTracksFirstDamaged(const std::filesystem::path& file, FirstTrackDamage damage);

// A 48 kHz FLAC tone of `seconds` in Matroska whose Duration states `statedMs`.
void writeMkvToneStating(const std::filesystem::path& file, double seconds, double statedMs);

// 3.4 s of AMR-WB (frames of random bits) whose last 9 frames, of a lower
// mode, come twice: the length the demuxer estimates from the first frames'
// bit rate is 56 ms short.
void writeAmrWbWithRepeatedTail(const std::filesystem::path& file);

// A 3-second AAC MP4 whose decoder configuration states 96 kHz for 44.1 kHz
// frames: the container is whole, but nothing decodes.
void writeM4aWithFlippedEsds(const std::filesystem::path& file);

// A Matroska file of two 4-second tracks: 16-bit PCM whose header states
// 768 kHz and 255 channels, in packets smaller than one such frame (nothing of
// it decodes), and a 330 Hz FLAC tone at 44.1 kHz mono.
void writeMkvWithTrackStating768k(const std::filesystem::path& file);

// One second of PCM in an RF64 file whose ds64 chunk states 0 bytes of data:
// nothing decodes, without an error.
void writeRf64StatingNoData(const std::filesystem::path& file);

}  // namespace quorilo::test
