// The output-latency hold against a daemon of the test's own with three
// outputs: it holds the default output, follows the default when the user
// switches it, and holds the new default when the held output goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "audio/pulse_context.h"
#include "capture/capture_signals.h"
#include "capture/sink_latency_hold.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;

class SinkLatencyHoldTest : public ::testing::Test {
protected:
    quorilo::test::PrivatePulse pulse;
    audio::PulseContext context{pulse.server()};

    void SetUp() override { ASSERT_TRUE(context.waitConnected(10s)); }

    std::string pactl(const std::string& args) const {
        return quorilo::test::capture("pactl -s " + quorilo::test::quote(pulse.server()) + " " + args).value_or("");
    }

    // The module index of a new null sink.
    std::string addSink(const std::string& name) {
        std::string module = pactl("load-module module-null-sink rate=48000 channels=2 sink_name=" + name);
        module.erase(std::remove(module.begin(), module.end(), '\n'), module.end());
        return module;
    }

    std::string defaultSink() const {
        std::string name = pactl("get-default-sink");
        name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
        return name;
    }

    // The sinks whose monitor a record stream is on, as the server lists them
    // (nothing else records in this daemon: each is the hold).
    std::vector<std::string> heldSinks() const {
        std::map<std::string, std::string> sources;
        std::istringstream sourceLines(pactl("list short sources"));
        for (std::string line; std::getline(sourceLines, line);) {
            std::istringstream fields(line);
            std::string index, name;
            if (fields >> index >> name) sources[index] = name;
        }
        std::vector<std::string> held;
        std::istringstream outputLines(pactl("list short source-outputs"));
        for (std::string line; std::getline(outputLines, line);) {
            std::istringstream fields(line);
            std::string index, source;
            if (!(fields >> index >> source)) continue;
            std::string name = sources[source];
            if (name.ends_with(".monitor")) name.resize(name.size() - 8);
            held.push_back(name);
        }
        return held;
    }

    bool holds(const std::string& sink) const { return heldSinks() == std::vector<std::string>{sink}; }
};

TEST_F(SinkLatencyHoldTest, FollowsTheDefaultOutputWhileHeld) {
    addSink("headset");
    const std::string hdmi = addSink("hdmi");
    ASSERT_FALSE(hdmi.empty());
    SinkLatencyHold hold(context);
    hold.engage();
    ASSERT_TRUE(test::waitFor([&] { return holds("speaker") && hold.inPlace(); })) << heldSinks().size();

    // A headset plugged in becomes the default output: it is held, and the speaker let go.
    ASSERT_TRUE(pulse.run({"pactl", "set-default-sink", "headset"}));
    EXPECT_TRUE(test::waitFor([&] { return holds("headset") && hold.inPlace(); }));
    hold.release();
    EXPECT_TRUE(test::waitFor([&] { return heldSinks().empty(); }));

    // The held output goes away: the hold comes back on the server's new default.
    ASSERT_TRUE(pulse.run({"pactl", "set-default-sink", "hdmi"}));
    hold.engage();
    ASSERT_TRUE(test::waitFor([&] { return holds("hdmi") && hold.inPlace(); }));
    ASSERT_TRUE(pulse.run({"pactl", "unload-module", hdmi}));
    EXPECT_TRUE(test::waitFor([&] {
        const std::string now = defaultSink();
        return now != "hdmi" && !now.empty() && holds(now) && hold.inPlace();
    })) << "default " << defaultSink();
}

}  // namespace
}  // namespace quorilo::capture
