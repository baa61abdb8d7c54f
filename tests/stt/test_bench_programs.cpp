// The benchmark programs' command lines, which scripts drive.
#include <gtest/gtest.h>

#include "stt/json_util.h"
#include "stt/transcript.h"
#include "support/audio_fixtures.h"
#include "support/test_env.h"

using namespace quorilo::test;
namespace fs = std::filesystem;

namespace {
// Only builds the path under the build tree's bench folder; whether the program exists is for the
// caller to check.
fs::path program(const std::string& name) { return fs::path(QUORILO_BINARY_DIR) / "bench" / name; }
}  // namespace

TEST(BenchPrograms, LoadAudioAndTranscribeCommandLines) {
    // The benchmarks may be left out of a build, so their absence skips the test instead of
    // failing it. Finding bench_transcribe stands for both programs.
    if (!fs::exists(program("bench_transcribe"))) GTEST_SKIP() << "benchmarks not built";
    ScratchDir dir;
    const fs::path tone = toneWAV(440, 2.0, 44100, 2);
    const std::string load = program("bench_load_audio").string();
    const std::string transcribe = program("bench_transcribe").string();

    auto line = capture(quote(load) + " " + quote(tone.string()));
    ASSERT_TRUE(line);
    // Position 0 from rfind makes this a prefix test, leaving the rest of the line free. The count
    // is 2.0 s × 16000 = 32000, so the 44.1 kHz stereo input was brought to 16 kHz mono.
    EXPECT_EQ(line->rfind("samples=32000 seconds=", 0), 0u) << *line;
    EXPECT_EQ(run(quote(load) + " " + quote((dir / "missing.wav").string()) + " 2>" + quote((dir / "err").string())), 1);
    EXPECT_EQ(readFile(dir / "err"), "Could not read audio: No such file or directory\n");

    // Two voices, so that the on-device diarizer has speech to tell apart.
    const fs::path voices = concatenated("bench_two_voices.wav",
                                         {speechWAV("the quick brown fox jumps over the lazy dog", Voice::slt),
                                          speechWAV("a stitch in time saves nine they said", Voice::rms)});
    // The metrics go to stderr and into a file of their own, which keeps the captured stdout pure
    // JSON for the decoder.
    const std::string err = (dir / "metrics").string();
    auto json = capture(quote(transcribe) + " test.energy " + quote(voices.string()) +
                        " --language de --diarize --speakers 2 2>" + quote(err));
    ASSERT_TRUE(json);
    auto t = quorilo::stt::decodeTranscript(*json);
    // The spoken text is English, so "de" here shows the option reaching the transcript.
    EXPECT_EQ(t.engineId, "test.energy");
    EXPECT_EQ(t.language, "de");
    EXPECT_EQ(t.speakers.size(), 2u);
    ASSERT_TRUE(t.metrics);
    EXPECT_TRUE(t.metrics->diarizationTime);
    EXPECT_NE(readFile(err).find("rtf="), std::string::npos);

    EXPECT_EQ(run(quote(transcribe) + " test.energy " + quote((dir / "missing.wav").string()) + " 2>/dev/null"), 1);
    // An unknown engine is held only to a nonzero status, while a missing input must give exactly
    // 1.
    EXPECT_NE(run(quote(transcribe) + " no.such.engine " + quote(tone.string()) + " 2>/dev/null"), 0);
}
