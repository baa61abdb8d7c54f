// The recording mix on its own, over files made by sox and ffmpeg and read back
// by the ffmpeg command line: which files count, how long the result runs, and
// what it holds.
#include <gtest/gtest.h>

#include <fstream>

#include "capture/audio_mix.h"
#include "capture/capture_error.h"
#include "capture/capture_signals.h"
#include "library/m4a_writer.h"
#include "support/audio_fixtures.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

namespace fs = std::filesystem;
using quorilo::test::cachedFixture;
using quorilo::test::quote;
using quorilo::test::runOrThrow;
using quorilo::test::toneWAV;

// 440 Hz on the first audio track, 1000 Hz on the second, which FFmpeg's own
// choice of the best stream would take (the default, at a higher bit rate).
fs::path twoTracks() {
    // The two -map options fix the track order. Bit rate and disposition both favour the 1000 Hz
    // track, so a mix that read only one chosen stream would lack 440 Hz and fail the row that
    // expects both.
    return cachedFixture("mix-two-tracks-second-default.m4a", [](const fs::path& out) {
        runOrThrow("ffmpeg -v error -y -i " + quote(toneWAV(440, 1).string()) + " -i " +
                   quote(toneWAV(1000, 1).string()) +
                   " -map 0:a -map 1:a -c:a aac -b:a:0 32k -b:a:1 128k -disposition:a:0 0 -disposition:a:1 "
                   "default " +
                   quote(out.string()));
    });
}

// A well-formed file with a video stream and no audio: it can be opened, so the mix is expected to
// report nothing recorded, not an unreadable file.
fs::path videoOnly() {
    return cachedFixture("mix-video-only.mp4", [](const fs::path& out) {
        runOrThrow("ffmpeg -v error -y -f lavfi -i color=c=black:s=16x16:d=1 -c:v mpeg4 " +
                   quote(out.string()));
    });
}

// The first outcome means a file was written and is then measured. The second is a CaptureError of
// the kind nothingRecorded, the third a library::MediaError.
enum class Outcome { mixed, nothingRecorded, unreadable };

// A frequency expected in, or missing from, the stretch between two times in seconds of the
// result. Present means a level above 0.2 and absent one below 0.02, so anything between fails
// either way.
struct Heard {
    double hz, from, to;
    bool present;
};

TEST(AudioMix, WhatCountsAndWhatComesOut) {
    quorilo::test::ScratchDir dir;
    const fs::path garbage = dir / "garbage.m4a";
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // a mix reads them.
    std::ofstream(garbage) << "these bytes are not audio";
    struct Case {
        const char* name;
        std::vector<fs::path> files;
        Outcome outcome;
        double seconds = 0;
        std::vector<Heard> heard = {};
        // When set, the output path starts as a symlink to another sound file.
        bool outExists = false;
    };
    // The length limit is tested from both sides: 0.2 s is refused and 0.21 s is mixed. In the row
    // with 1 s and 2.5 s tones, 440 Hz must be gone between 1.5 and 2.3 s, which shows that the
    // shorter file is neither looped nor shifted.
    const Case cases[] = {
        {"nothing given", {}, Outcome::nothingRecorded},
        {"exactly 0.2 s is too short", {toneWAV(440, 0.2)}, Outcome::nothingRecorded},
        {"no audio track", {videoOnly()}, Outcome::nothingRecorded},
        {"just over 0.2 s counts", {toneWAV(440, 0.21)}, Outcome::mixed, 0.21, {{440, 0.03, 0.18, true}}},
        {"as long as the longest, each from time zero",
         {toneWAV(440, 1), toneWAV(1000, 2.5)},
         Outcome::mixed,
         2.5,
         {{440, 0.2, 0.8, true}, {1000, 0.2, 0.8, true}, {1000, 1.5, 2.3, true}, {440, 1.5, 2.3, false}}},
        {"a short file beside a long one is left out",
         {toneWAV(1000, 0.2), toneWAV(440, 1)},
         Outcome::mixed,
         1.0,
         {{440, 0.03, 0.18, true}, {1000, 0.03, 0.18, false}}},
        {"every audio track of a file, as every reader takes it",
         {twoTracks()},
         Outcome::mixed,
         1.0,
         {{440, 0.2, 0.8, true}, {1000, 0.2, 0.8, true}}},
        {"an unreadable file leaves the other",
         {garbage, toneWAV(440, 1)},
         Outcome::mixed,
         1.0,
         {{440, 0.2, 0.8, true}}},
        {"nothing readable", {garbage}, Outcome::unreadable},
        {"an existing output is replaced, never written through",
         {toneWAV(440, 1)},
         Outcome::mixed,
         1.0,
         {{440, 0.2, 0.8, true}, {1000, 0.2, 0.8, false}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = dir / "quorilo.m4a";
        const fs::path other = dir / "other.wav";
        // The rows share these two names, and copy_file and create_symlink fail on a path that
        // exists. Removing a symlink leaves its target alone, so both are removed.
        fs::remove(out);
        fs::remove(other);
        if (c.outExists) {
            fs::copy_file(toneWAV(1000, 3), other);
            fs::create_symlink(other, out);
        }
        switch (c.outcome) {
            case Outcome::nothingRecorded:
                try {
                    // The kind has to be checked as well as the type, hence the try block; getting
                    // past this call is itself a failure.
                    AudioMix::mix(c.files, out);
                    ADD_FAILURE() << "mixed";
                } catch (const CaptureError& e) {
                    EXPECT_EQ(e.kind(), CaptureError::Kind::nothingRecorded);
                }
                // Inside the switch, continue moves on to the next row, so the checks of a written
                // file below are skipped.
                continue;
            case Outcome::unreadable:
                EXPECT_THROW(AudioMix::mix(c.files, out), library::MediaError);
                continue;
            case Outcome::mixed:
                break;
        }
        ASSERT_NO_THROW(AudioMix::mix(c.files, out));
        EXPECT_FALSE(fs::is_symlink(out));
        if (c.outExists) {
            // Had the mix followed the link, the 1000 Hz file behind it would no longer match its
            // source byte for byte.
            EXPECT_EQ(quorilo::test::readFile(other), quorilo::test::readFile(toneWAV(1000, 3)));
        }
        auto codec = quorilo::test::capture("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
                                            quote(out.string()));
        ASSERT_TRUE(codec);
        EXPECT_EQ(*codec, "aac\n") << "one AAC stream";
        const auto audio = test::load(out);
        // The sound is loaded at 16 kHz, so 2.5 s should give about 40000 samples, and the
        // tolerance allows 1120 either way.
        EXPECT_NEAR(audio.size() / 16000.0, c.seconds, 0.07);
        for (const auto& h : c.heard) {
            SCOPED_TRACE(std::to_string(h.hz) + " Hz from " + std::to_string(h.from) + " s");
            if (h.present)
                EXPECT_GT(test::level(audio, h.hz, h.from, h.to), 0.2);
            else
                EXPECT_LT(test::level(audio, h.hz, h.from, h.to), 0.02);
        }
    }
}

}  // namespace
}  // namespace quorilo::capture
