#include <gtest/gtest.h>

#include <functional>

#include "audio/player_tone.h"
#include "library/audio_transcode.h"
#include "stt/audio_loader.h"
#include "support/audio_fixtures.h"
#include "support/damaged_media.h"
#include "support/test_env.h"

using namespace quorilo::library;
using quorilo::test::capture;
using quorilo::test::quote;
using quorilo::test::run;
using quorilo::test::ScratchDir;

namespace {
// ffprobe's view of the first audio stream: codec|rate|channels|duration_ts.
std::string probe(const std::filesystem::path& file) {
    auto out = capture("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels,"
                       "duration_ts -of csv=p=0 " + quote(file.string()));
    return out ? *out : "probe failed";
}

// Samples the ffmpeg command line decodes from the file as 16 kHz mono.
double samplesAt16k(const std::filesystem::path& file) {
    auto bytes = capture("ffmpeg -nostdin -v quiet -i " + quote(file.string()) + " -ac 1 -ar 16000 -f s16le - | wc -c");
    return bytes ? std::stod(*bytes) / 2 : -1;
}

void make(const ScratchDir& dir, const std::string& name, const std::string& ffmpegArgs) {
    ASSERT_EQ(run("ffmpeg -loglevel error -y " + ffmpegArgs + " " + quote((dir / name).string())), 0) << name;
}
}  // namespace

TEST(AudioTranscode, ExtractsM4AFromEveryKindOfSource) {
    ScratchDir dir;
    make(dir, "a.wav", "-f lavfi -i sine=f=440:d=2 -ac 2 -ar 44100");
    make(dir, "a.m4a", "-f lavfi -i sine=f=440:d=2 -ar 48000 -c:a aac");
    make(dir, "a.aac", "-f lavfi -i sine=f=440:d=2 -ar 22050 -c:a aac");
    make(dir, "a.ogg", "-f lavfi -i sine=f=440:d=2 -c:a libopus");
    make(dir, "v.mp4", "-f lavfi -i testsrc=d=1 -f lavfi -i sine=d=1 -ar 32000 -c:v mpeg4 -c:a mp3 -shortest");
    make(dir, "surround.flac", "-f lavfi -i sine=d=1 -ac 6 -ar 96000");
    quorilo::test::writePcmWav(dir / "64-channels.wav", 16000, 64, 16000);
    make(dir, "13.5ms.wav", "-f lavfi -i sine=f=440:d=0.0135 -ar 48000");
    struct Case { std::string source, expected; };
    const Case cases[] = {
        {"a.wav", "aac,44100,2,88200"},       // encoded
        {"a.m4a", "aac,48000,1,96000"},       // copied, priming kept in the edit list
        {"a.aac", "aac,22050,1,"},            // ADTS repacked (its length is an estimate)
        {"a.ogg", "aac,48000,1,96000"},
        {"v.mp4", "aac,32000,1,"},
        {"surround.flac", "aac,96000,2,96000"},  // more than two channels are folded to stereo
        {"64-channels.wav", "aac,16000,2,16000"},  // channels without positions too
        {"13.5ms.wav", "aac,48000,1,648\n"},  // a length of no whole milliseconds, to the sample
    };
    for (const auto& c : cases) {
        auto out = dir / (c.source + ".m4a");
        AudioTranscode::extractToM4A(dir / c.source, out);
        EXPECT_EQ(probe(out).substr(0, c.expected.size()), c.expected) << c.source;
    }
}

TEST(AudioTranscode, M4AFromM4AIsAStreamCopy) {
    ScratchDir dir;
    make(dir, "a.m4a", "-f lavfi -i sine=d=1 -c:a aac");
    AudioTranscode::extractToM4A(dir / "a.m4a", dir / "b.m4a");
    auto packets = [&](const std::string& name) {
        return capture("ffprobe -v error -show_entries packet=size,pts -of csv=p=0 " + quote((dir / name).string()));
    };
    EXPECT_EQ(packets("a.m4a"), packets("b.m4a"));
}

TEST(AudioTranscode, FailuresLeaveNothingBehind) {
    ScratchDir dir;
    make(dir, "video.mp4", "-f lavfi -i testsrc=d=1 -c:v mpeg4");
    quorilo::test::writeFile(dir / "random.bin", std::string(4096, '\x5a'));
    quorilo::test::writeFile(dir / "old.m4a", "stale");
    EXPECT_THROW(AudioTranscode::extractToM4A(dir / "video.mp4", dir / "old.m4a"), NoAudioError);
    EXPECT_THROW(AudioTranscode::extractToM4A(dir / "random.bin", dir / "x.m4a"), MediaError);
    EXPECT_THROW(AudioTranscode::toWav(dir / "random.bin", dir / "x.wav"), MediaError);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.m4a"));
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
}

TEST(AudioTranscode, WavKeepsRateChannelsAndFrameCount) {
    ScratchDir dir;
    make(dir, "a.m4a", "-f lavfi -i sine=d=3 -ac 2 -ar 44100 -c:a aac");
    make(dir, "b.flac", "-f lavfi -i sine=d=1.5 -ar 22050");
    AudioTranscode::toWav(dir / "a.m4a", dir / "a.wav");
    AudioTranscode::toWav(dir / "b.flac", dir / "b.wav");
    EXPECT_EQ(probe(dir / "a.wav"), "pcm_s16le,44100,2,132300\n");
    EXPECT_EQ(probe(dir / "b.wav"), "pcm_s16le,22050,1,33075\n");
}

// Headers that misstate the length, packets that do not decode or cannot be
// copied, a format change halfway, a track nobody decodes: the duration, the WAV
// export and the M4A extraction all follow the audio that decodes.
TEST(AudioTranscode, DamagedHeadersAndPacketsYieldToTheDecodedAudio) {
    ScratchDir dir;
    using namespace quorilo::test;
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        double seconds;  // decoded length, within 0.1 s
    };
    const std::vector<Case> cases = {
        {"MP3 header claiming 3 frames", [](const auto& p) { writeMp3ClaimingFrames(p, 3); }, 2.0},
        {"MP3 header claiming two years", [](const auto& p) { writeMp3ClaimingFrames(p, 0x7fffffff); }, 2.0},
        // 67 frames of 1,152 samples: a quarter of a second short
        {"MP3 header understating slightly", [](const auto& p) { writeMp3ClaimingFrames(p, 67); }, 2.0},
        {"MP3 cut in half",
         [&](const auto& p) {
             make(dir, "whole.mp3", "-f lavfi -i sine=d=2 -c:a libmp3lame -b:a 32k");
             const std::string whole = readFile(dir / "whole.mp3");
             writeFile(p, whole.substr(0, whole.size() / 2));
         },
         1.0},
        {"M4A with a damaged packet", [](const auto& p) { writeM4aWithDamagedPackets(p, 40); }, 3.0},
        {"M4A with packets the copy cannot take", [](const auto& p) { writeM4aWithDamagedPackets(p, 400, false, '\xFF'); },
         3.0},
        {"MP3 going from 44.1 to 22.05 kHz", [](const auto& p) { writeJoinedMp3(p, "-ar 44100", "-ar 22050"); }, 6.0},
        {"Matroska whose first track has no decoder", writeMkvWithUndecodableTrack, 3.0},
    };
    auto probedSeconds = [](const std::filesystem::path& file) {
        auto out = capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quote(file.string()));
        return out && !out->empty() ? std::stod(*out) : -1.0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = dir / "in.media";
        c.make(source);
        EXPECT_NEAR(AudioTranscode::audioDuration(source), c.seconds, 0.1);
        AudioTranscode::toWav(source, dir / "out.wav");
        EXPECT_NEAR(probedSeconds(dir / "out.wav"), c.seconds, 0.1);
        AudioTranscode::extractToM4A(source, dir / "out.m4a");
        EXPECT_NEAR(probedSeconds(dir / "out.m4a"), c.seconds, 0.1);
    }
}

// Damage in a stream nobody listens to, a zeroed stretch, a splice: the
// duration, the WAV export and the M4A extraction count the samples that the
// loader counts, as the ffmpeg command line does.
TEST(AudioTranscode, DamagedFilesCountWhatTheLoaderAndTheCommandLineCount) {
    ScratchDir dir;
    using namespace quorilo::test;
    struct Case {
        const char* what;
        void (*make)(const std::filesystem::path&);
    };
    const Case cases[] = {
        {"MP4 whose video points past the end", writeMp4WithVideoChunkPastTheEnd},
        {"FLAC with a zeroed range", writeFlacWithZeroedRange},
        {"FLAC spliced mid-frame", writeSplicedFlac},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = dir / "in.media";
        c.make(source);
        const double reference = samplesAt16k(source);
        ASSERT_GT(reference, 4 * 16000);
        const double tolerance = reference / 100;
        EXPECT_NEAR(double(quorilo::stt::AudioLoader::loadSamples(source).size()), reference, tolerance);
        EXPECT_NEAR(AudioTranscode::audioDuration(source) * 16000, reference, tolerance);
        AudioTranscode::toWav(source, dir / "out.wav");
        EXPECT_NEAR(samplesAt16k(dir / "out.wav"), reference, tolerance);
        AudioTranscode::extractToM4A(source, dir / "out.m4a");
        EXPECT_NEAR(samplesAt16k(dir / "out.m4a"), reference, tolerance);
    }
}

// An AAC stream that goes from 44.1 kHz mono to 48 kHz stereo cannot be copied
// into one M4A track: read under the first configuration, its second half would
// play slow and low. Both the raw ADTS stream and its MPEG-TS copy keep their
// length and pitch in the M4A extraction and the WAV export.
TEST(AudioTranscode, AnAacConfigurationChangeKeepsLengthAndPitch) {
    ScratchDir dir;
    using quorilo::test::ffmpegDecoded;
    for (const bool ts : {false, true}) {
        SCOPED_TRACE(ts ? "MPEG-TS" : "ADTS");
        const auto source = dir / (ts ? "in.ts" : "in.aac");
        quorilo::test::writeAacChangingConfiguration(source, ts);
        const double expected = static_cast<double>(ffmpegDecoded(source).size());
        ASSERT_NEAR(expected / 16000, 6.07, 0.05);
        EXPECT_NEAR(AudioTranscode::audioDuration(source) * 16000, expected, expected / 100);
        for (const char* out : {"out.m4a", "out.wav"}) {
            SCOPED_TRACE(out);
            if (std::string(out) == "out.m4a")
                AudioTranscode::extractToM4A(source, dir / out);
            else
                AudioTranscode::toWav(source, dir / out);
            EXPECT_NEAR(static_cast<double>(ffmpegDecoded(dir / out).size()), expected, expected / 100);
            const auto tone = quorilo::test::measureTone(ffmpegDecoded(dir / out, 16000, 3.5), 16000);
            ASSERT_TRUE(tone);
            EXPECT_NEAR(tone->frequency, 330, 330 * 0.01);
        }
    }
}

// Under a media header whose time scale is not the sample rate, a copy's
// packets would each last a second or more and the edit list would cut all of
// them: the extraction decodes and encodes, and keeps what decodes.
TEST(AudioTranscode, AnAacTimelineThatDoesNotCountSamplesIsEncodedAgain) {
    ScratchDir dir;
    quorilo::test::writeM4aWithTimeScale(dir / "in.mp4", 1000);
    const auto expected = static_cast<double>(quorilo::test::ffmpegDecoded(dir / "in.mp4").size());
    ASSERT_GT(expected, 0);
    AudioTranscode::extractToM4A(dir / "in.mp4", dir / "out.m4a");
    // within the AAC encoder's padding: two frames of 1,024 samples at 44.1 kHz
    EXPECT_NEAR(static_cast<double>(quorilo::test::ffmpegDecoded(dir / "out.m4a").size()), expected,
                2 * 1024 * 16000 / 44100.0);
}

// A WAV header states its byte rate in 32 bits. A stated rate past what real
// audio has (2^30 Hz would overflow the byte rate in stereo) is refused with the
// export's error before anything is written; the highest real rate is exported.
TEST(AudioTranscode, WavExportRefusesAFormatItsHeaderCannotState) {
    ScratchDir dir;
    struct Case { uint32_t rate; uint16_t channels; bool exported; };
    const Case cases[] = {
        {1u << 30, 2, false},  // 2^32 bytes a second
        {1u << 30, 1, false},  // 2^31: past a signed int
        {768000, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        quorilo::test::writeWavStating(dir / "in.wav", c.rate, c.channels, 128);
        std::filesystem::remove(dir / "out.wav");
        if (c.exported) {
            AudioTranscode::toWav(dir / "in.wav", dir / "out.wav");
            EXPECT_EQ(probe(dir / "out.wav"), "pcm_s16le," + std::to_string(c.rate) + "," +
                                                  std::to_string(c.channels) + "," +
                                                  std::to_string(128 / (2 * c.channels)) + "\n");
        } else {
            EXPECT_THROW(AudioTranscode::toWav(dir / "in.wav", dir / "out.wav"), MediaError);
            EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
        }
    }
}
