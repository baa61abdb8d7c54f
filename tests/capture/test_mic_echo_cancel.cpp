// The microphone recorder's request for the sound server's echo canceller,
// against daemons of the test's own with a 440 Hz sine source as the input.
// PulseAudio's filter-apply module pairs an echo-cancel request with a playback
// stream of the same group (the same application), since the canceller needs
// what the speakers play; with such a stream the recording goes through the
// "<source>.echo-cancel" source, and without one, or without the filter
// modules at all, it records the input as it is.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include "audio/pulse_context.h"
#include "capture/capture_signals.h"
#include "capture/mic_recorder.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
using test::level;

const std::vector<std::string> kFilterModules = {"module-filter-heuristics", "module-filter-apply"};

struct EchoCancelDaemon {
    quorilo::test::PrivatePulse pulse;
    quorilo::test::ScratchDir dir;
    std::unique_ptr<audio::PulseContext> context;

    explicit EchoCancelDaemon(std::vector<std::string> modules) : pulse(withMic(std::move(modules))) {
        pulse.run({"pactl", "set-default-source", "mic"});
        context = std::make_unique<audio::PulseContext>(pulse.server());
        EXPECT_TRUE(context->waitConnected(10s));
    }

    static std::vector<std::string> withMic(std::vector<std::string> modules) {
        modules.insert(modules.begin(), "module-sine-source source_name=mic frequency=440");
        return modules;
    }

    std::string pactl(const std::string& args) const {
        return quorilo::test::capture("pactl -s " + quorilo::test::quote(pulse.server()) + " " + args).value_or("");
    }

    // The name of the source the recorder's stream ("Microphone") records from, or "".
    std::string microphoneSource() const {
        std::istringstream outputs(pactl("list source-outputs"));
        std::string line, index;
        for (std::string source; std::getline(outputs, line);) {
            if (const auto at = line.find("Source: "); at != std::string::npos && line.find_first_not_of(" \t") == at)
                source = line.substr(at + 8);
            if (line.find("media.name = \"Microphone\"") != std::string::npos) index = source;
        }
        if (index.empty()) return {};
        std::istringstream sources(pactl("list short sources"));
        while (std::getline(sources, line)) {
            std::istringstream fields(line);
            std::string i, name;
            fields >> i >> name;
            if (i == index) return name;
        }
        return {};
    }

    // Records two seconds with echo cancelling asked for; returns the file's first channel at 16 kHz.
    std::vector<float> record(const std::function<void()>& whileRecording = {}) {
        MicRecorder mic(*context, true);
        std::atomic<int> result{-1};
        const auto file = dir / "mic.m4a";
        mic.start(file, [&](std::exception_ptr e) { result = e ? 1 : 0; });
        EXPECT_TRUE(test::waitFor([&] { return result >= 0; }));
        EXPECT_EQ(result, 0);
        if (whileRecording) whileRecording();
        std::this_thread::sleep_for(2s);
        mic.stop();
        return test::load(file);
    }
};

TEST(MicEchoCancel, GoesThroughTheServersCancellerWhenThePlaybackSideIsThere) {
    EchoCancelDaemon d(kFilterModules);
    // A playback stream of this program's group (application.id "quorilo") that asks for the canceller too.
    quorilo::test::ChildProcess player(d.pulse.spawn(
        {"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000", "--channels=1", "/dev/zero"},
        {"PULSE_PROP=application.id=quorilo filter.want=echo-cancel"}));
    ASSERT_TRUE(test::waitFor([&] { return d.pactl("list short sink-inputs").find("protocol-native") != std::string::npos; }));
    std::string source;
    const auto audio = d.record([&] {
        EXPECT_TRUE(test::waitFor([&] { return (source = d.microphoneSource()) == "mic.echo-cancel"; }, 15s)) << source;
    });
    // The canceller hands on the input (nothing plays to cancel): the recording goes on, tone and all.
    EXPECT_GE(audio.size() / 16000.0, 1.5);
    EXPECT_GT(level(audio, 440, 0.5, audio.size() / 16000.0 - 0.2), 0.05);
}

// With nothing to pair the request with, and with no filter modules at all.
TEST(MicEchoCancel, WithoutTheCancellerRecordsTheInputAsItIs) {
    for (const auto& modules : {kFilterModules, std::vector<std::string>{}}) {
        SCOPED_TRACE(modules.empty() ? "no filter modules" : "filter modules, nothing to pair with");
        EchoCancelDaemon d(modules);
        std::string source;
        const auto audio = d.record([&] { EXPECT_TRUE(test::waitFor([&] { return !(source = d.microphoneSource()).empty(); })); });
        EXPECT_EQ(source, "mic");
        EXPECT_GE(audio.size() / 16000.0, 1.5);
        // The sine source plays at half scale.
        EXPECT_NEAR(level(audio, 440, 0.5, audio.size() / 16000.0 - 0.2), 0.5, 0.1);
    }
}

}  // namespace
}  // namespace quorilo::capture
