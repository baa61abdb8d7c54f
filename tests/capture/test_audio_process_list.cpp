// The process list: how a server snapshot becomes AudioProcess values, and the
// real list read from the test's PulseAudio daemon with stand-in applications.
#include <gtest/gtest.h>
#include <pulse/def.h>
#include <unistd.h>

#include "capture/audio_process_list.h"
#include "capture/pulse_clients.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
using test::FakeApp;
using test::findPid;
using test::InProcessStream;
using test::testPulseServer;
using test::waitForList;

TEST(AudioProcessSnapshot, ClientsBecomeProcessesInIndexOrder) {
    PulseSnapshot s;
    // The clients are given as 7, 2, 4, 5, 9 and must come out sorted. Their process ids try the
    // parsing: "12ab", "-3" and a number too large for 32 bits must each give -1, and so must
    // client 9 with its empty server-side pid.
    s.clients = {
        {7, {{"application.process.id", "300"}, {"application.process.binary", "zoom"}}},
        {2, {{"application.process.id", "200"}, {"pipewire.sec.pid", "201"},
             {"pipewire.access.portal.app_id", "com.slack.Slack"}, {"application.id", "slack-x"},
             {"application.process.binary", "slack"}}},
        {4, {{"application.process.id", "12ab"}, {"application.id", "us.zoom.xos"}}},
        {5, {{"application.process.id", "-3"}}},
        {9, {{"application.process.id", "99999999999"}, {"pipewire.sec.pid", ""}}},
    };
    s.monitorSources = {1};
    // Each stream names its client, its source and whether it is corked. Only client 7 has an
    // uncorked stream on a source that is not a monitor, so it alone counts as running input.
    s.recordStreams = {
        {7, 0, false},               // the microphone, running
        {2, 1, false},               // a monitor: not input
        {4, 0, true},                // corked
        {PA_INVALID_INDEX, 0, false},  // a module's stream belongs to no client
    };
    // Client 4 plays uncorked and counts as running output, although its record stream is corked;
    // client 5 is corked and does not.
    s.playbackStreams = {{4, 0, false}, {5, 0, true}};

    // Known names are mapped, as the binary "zoom" to us.zoom, while the id us.zoom.xos passes
    // unchanged. Clients 5 and 9 carry no identity and are still listed, with an empty name.
    const std::vector<AudioProcess> expected = {
        {2, 201, "com.tinyspeck.slackmacgap", false, false},  // server pid and sandbox id win
        {4, -1, "us.zoom.xos", false, true},
        {5, -1, "", false, false},
        {7, 300, "us.zoom", true, false},
        {9, -1, "", false, false},
    };
    EXPECT_EQ(processesFrom(s), expected);
    EXPECT_TRUE(processesFrom(PulseSnapshot{}).empty());
}

TEST(AudioProcessList, NoServerGivesAnEmptyList) {
    AudioProcessList list(std::string("unix:/nonexistent/quorilo/native"), 500ms);
    EXPECT_TRUE(list.processes().empty());
    // An empty list would also fit a server without clients; the missing snapshot tells the two
    // apart.
    EXPECT_FALSE(list.snapshot());
}

class PulseListTest : public ::testing::Test {
protected:
    // A skip here keeps the test body from running, so the bodies can dereference the server and
    // the list without checking them.
    void SetUp() override {
        server = testPulseServer();
        if (!server) GTEST_SKIP() << "no test PulseAudio daemon (run through scripts/test.sh)";
        list = std::make_unique<AudioProcessList>(server);
    }
    std::optional<std::string> server;
    std::unique_ptr<AudioProcessList> list;
};

TEST_F(PulseListTest, MeetingAppOnMicrophoneIsListedWithPidAndInput) {
    FakeApp zoom(*server, "mic", {{"application.process.binary", "zoom"}});
    FakeApp firefox(*server, "speaker.monitor",
                    {{"pipewire.access.portal.app_id", "org.mozilla.firefox"}, {"application.process.binary", "firefox"}});
    // A client can be listed before its stream runs, so the wait is for zoom's input and not just
    // its entry. For firefox presence is enough, as its input is expected to stay false.
    auto processes = waitForList(*list, [&](const auto& l) {
        const auto* z = findPid(l, zoom.pid());
        const auto* f = findPid(l, firefox.pid());
        return z && z->isRunningInput && f;
    });

    // The pointer leads into this vector and holds only while the vector is unchanged.
    const AudioProcess* z = findPid(processes, zoom.pid());
    ASSERT_TRUE(z);
    EXPECT_EQ(z->bundleID, "us.zoom");
    EXPECT_TRUE(z->isRunningInput);
    EXPECT_FALSE(z->isRunningOutput);

    const AudioProcess* f = findPid(processes, firefox.pid());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->bundleID, "org.mozilla.firefox");
    EXPECT_FALSE(f->isRunningInput);  // it records a monitor, not a microphone

    // Strictly rising ids show both the order and that no client is listed twice.
    for (size_t i = 1; i < processes.size(); ++i) EXPECT_LT(processes[i - 1].objectID, processes[i].objectID);
    // This list's own connection is a client too, under this process's pid.
    EXPECT_TRUE(findPid(processes, static_cast<int32_t>(::getpid())));
}

TEST_F(PulseListTest, CorkedStreamIsNotRunning) {
    InProcessStream stream(*server, "mic", {{"application.id", "us.zoom.test"}});
    const uint32_t client = stream.clientIndex();
    // The stream belongs to this process, whose pid the list's own connection shares, so a search
    // by pid could find the wrong client. The client index is unique.
    auto byClient = [&](const std::vector<AudioProcess>& l) -> const AudioProcess* {
        for (const auto& p : l)
            if (p.objectID == client) return &p;
        return nullptr;
    };

    auto processes = waitForList(*list, [&](const auto& l) { return byClient(l) != nullptr; });
    ASSERT_TRUE(byClient(processes));
    EXPECT_EQ(byClient(processes)->bundleID, "us.zoom.test");
    EXPECT_FALSE(byClient(processes)->isRunningInput);

    stream.setCorked(false);
    // On a timeout the wait returns the last list it read and reports no failure, so the state is
    // checked again afterwards.
    processes = waitForList(*list, [&](const auto& l) { return byClient(l) && byClient(l)->isRunningInput; });
    EXPECT_TRUE(byClient(processes)->isRunningInput);

    stream.setCorked(true);
    processes = waitForList(*list, [&](const auto& l) { return byClient(l) && !byClient(l)->isRunningInput; });
    EXPECT_FALSE(byClient(processes)->isRunningInput);
}

TEST_F(PulseListTest, ListSurvivesClientsComingAndGoing) {
    std::vector<uint32_t> ids;
    for (int round = 0; round < 3; ++round) {
        FakeApp app(*server, "mic", {{"application.process.binary", "teams"}});
        auto processes = waitForList(*list, [&](const auto& l) { return findPid(l, app.pid()) != nullptr; });
        const AudioProcess* p = findPid(processes, app.pid());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->bundleID, "com.microsoft.teams");
        ids.push_back(p->objectID);
        // Quitting resets the app's pid to -1, which is also what a client without a usable pid is
        // listed under, so the real one is copied first.
        const int32_t pid = app.pid();
        app.quit();
        processes = waitForList(*list, [&](const auto& l) { return findPid(l, pid) == nullptr; });
        EXPECT_FALSE(findPid(processes, pid));
    }
    // Each round's client must get a higher index than the one before, though the earlier client
    // is gone: an index is not handed out again.
    EXPECT_LT(ids[0], ids[1]);
    EXPECT_LT(ids[1], ids[2]);
}

}  // namespace
}  // namespace quorilo::capture
