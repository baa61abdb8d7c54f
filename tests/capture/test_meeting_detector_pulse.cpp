// The detector over the real process list of the test's PulseAudio daemon.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "capture/fake_process_source.h"
#include "capture/meeting_detector.h"
#include "capture/pulse_clients.h"
#include "support/qt_event_loop.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;

// The daemon is shared by every test running at the same time, and some of them
// run stand-in meeting apps too: the detector sees only the clients of this
// test (its own process and the children it started).
class OwnClients : public AudioProcessSource {
public:
    // Keeps only a reference, so the list must outlive this object; the fixture declares the list
    // first for that reason.
    explicit OwnClients(AudioProcessList& list) : list_(list) {}
    // The test's own pid is included on purpose: its streams must reach the detector, so that the
    // detector itself has to leave them out.
    std::vector<int32_t> pids{static_cast<int32_t>(::getpid())};
    std::vector<AudioProcess> processes() override {
        std::vector<AudioProcess> out;
        // The filter runs on each read, so a pid added after construction counts from the next
        // poll on.
        for (auto& p : list_.processes())
            if (std::find(pids.begin(), pids.end(), p.pid) != pids.end()) out.push_back(p);
        return out;
    }

private:
    AudioProcessList& list_;
};

// The audio state comes from the daemon, but polls happen only when a test ticks, so the counts of
// sightings stay exact.
class PulseDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::testPulseServer();
        // Skipping here returns before anything is built, and the test body does not run with the
        // empty pointers.
        if (!server) GTEST_SKIP() << "no test PulseAudio daemon (run through scripts/test.sh)";
        quorilo::test::coreApp();
        list = std::make_unique<AudioProcessList>(server);
        own = std::make_unique<OwnClients>(*list);
        detector = std::make_unique<MeetingDetector>(*own, std::make_unique<test::ManualTimer>(timer),
                                                     static_cast<int32_t>(::getpid()));
        detector->onStart = [this](const Meeting& m) { starts.push_back(m); };
        detector->onEnd = [this](const Meeting& m) { ends.push_back(m); };
    }
    void tick() { timer.tick(); }

    std::optional<std::string> server;
    std::unique_ptr<AudioProcessList> list;
    std::unique_ptr<OwnClients> own;
    test::ManualTimer::State timer;
    std::unique_ptr<MeetingDetector> detector;
    std::vector<Meeting> starts, ends;
};

TEST_F(PulseDetectorTest, CallConfirmedOnSecondPollAndEndedOnFourthAfterExit) {
    auto zoom = std::make_unique<test::FakeApp>(*server, "mic", std::map<std::string, std::string>{
                                                                    {"application.process.binary", "zoom"}});
    // Copied because the application object is destroyed before the pid is last needed.
    const int32_t pid = zoom->pid();
    own->pids.push_back(pid);
    // The daemon lists a new client with some delay. start() polls at once, and that poll must
    // already be the first sighting for the next tick to confirm the call.
    test::waitForList(*list, [&](const auto& l) {
        const auto* p = test::findPid(l, pid);
        return p && p->isRunningInput;
    });

    detector->start();
    EXPECT_FALSE(detector->meeting());
    tick();
    ASSERT_TRUE(detector->meeting());
    EXPECT_EQ(detector->meeting()->app, "Zoom");
    EXPECT_EQ(detector->meeting()->family, "us.zoom");
    EXPECT_EQ(MeetingDetector::processObjects("us.zoom", own->processes()).size(), 1u);

    zoom.reset();
    // Waiting until the client is gone makes the first tick below an empty poll; otherwise it
    // could still count as a sighting.
    test::waitForList(*list, [&](const auto& l) { return test::findPid(l, pid) == nullptr; });
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_TRUE(detector->meeting());
    }
    tick();
    EXPECT_FALSE(detector->meeting());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].family, "us.zoom");
    EXPECT_EQ(starts.size(), 1u);
}

TEST_F(PulseDetectorTest, OwnStreamsAndMonitorRecordingsNeverCount) {
    // This identity matches the Zoom row, so only the pid can keep the stream from counting.
    test::InProcessStream ownStream(*server, "mic", {{"application.id", "us.zoom.xos"}});
    ownStream.setCorked(false);
    test::FakeApp monitor(*server, "speaker.monitor", {{"application.process.binary", "zoom"}});
    own->pids.push_back(monitor.pid());
    // The own stream must be running, or its exclusion would prove nothing. The monitor client
    // only has to be listed, since recording what a speaker plays is not microphone use.
    test::waitForList(*list, [&](const auto& l) {
        bool ownRunning = false;
        for (const auto& p : l) ownRunning |= p.pid == ::getpid() && p.bundleID == "us.zoom.xos" && p.isRunningInput;
        return ownRunning && test::findPid(l, monitor.pid());
    });

    detector->start();
    // With the poll made by start() this gives four reads, twice what a confirmation needs.
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_FALSE(detector->meeting());
    EXPECT_TRUE(starts.empty());
}

}  // namespace
}  // namespace quorilo::capture
