// The detector's call states driven poll by poll through an injected list and timer.
#include <gtest/gtest.h>

#include <memory>

#include "capture/fake_process_source.h"
#include "capture/meeting_detector.h"
#include "support/qt_event_loop.h"

namespace quorilo::capture {
namespace {

using namespace std::chrono_literals;
using test::inputProcess;

// Drives the meeting detector through a process list, a timer and a clock that the test controls.
// start() reads the list at once and each tick reads it again; the same application as first match
// in two successive reads opens a meeting, and four reads in a row without a match, or stop(),
// close it. The fixture records what the handlers receive together with the meeting the detector
// reports at that moment. Later tests swap in the real Qt timer and a source that holds back its
// answers.
constexpr int32_t kOwnPid = 4242;
const Date kEpoch{std::chrono::seconds(1'700'000'000)};

class DetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        quorilo::test::coreApp();
        // The clock reads the fixture's variable on each call, so moving it in tick() is enough to
        // change the time the detector sees.
        detector = std::make_unique<MeetingDetector>(source, std::make_unique<test::ManualTimer>(timer), kOwnPid,
                                                     [this] { return now; });
        detector->onStart = [this](const Meeting& m) {
            starts.push_back(m);
            meetingAtStart = detector->meeting();
        };
        detector->onEnd = [this](const Meeting& m) {
            ends.push_back(m);
            meetingAtEnd = detector->meeting();
        };
        QObject::connect(detector.get(), &MeetingDetector::meetingChanged, [this] { ++changes; });
    }

    // One timer tick with this list, a second later than the last.
    void tick(std::vector<AudioProcess> list) {
        source.list = std::move(list);
        // Moved before the poll runs, so the first tick after start() is judged at kEpoch + 2s.
        now += 2s;
        // A failed ASSERT leaves only this helper, not the test, but it keeps an empty callback
        // from being called.
        ASSERT_TRUE(timer.tick) << "timer not running";
        timer.tick();
    }

    // The detector uses the source, the timer state and the clock variable, so it is declared
    // after them and destroyed before them.
    test::FakeProcessSource source;
    test::ManualTimer::State timer;
    Date now = kEpoch;
    std::unique_ptr<MeetingDetector> detector;
    std::vector<Meeting> starts, ends;
    std::optional<Meeting> meetingAtStart, meetingAtEnd;
    int changes = 0;
};

const AudioProcess kZoom = inputProcess(10, 100, "us.zoom.xos");
const AudioProcess kTeams = inputProcess(11, 101, "com.microsoft.teams2");

TEST_F(DetectorTest, ConfirmsOnSecondPollAndEndsOnFourthEmptyPoll) {
    source.list = {kZoom};
    detector->start();
    EXPECT_TRUE(detector->isWatching());
    EXPECT_EQ(timer.interval, 2000ms);
    EXPECT_EQ(source.reads, 1);  // one poll at once
    EXPECT_FALSE(detector->meeting());

    tick({kZoom});
    ASSERT_EQ(starts.size(), 1u);
    // The meeting carries the time of the confirming poll: first seen at kEpoch, confirmed one
    // tick later, so it starts at kEpoch + 2s.
    const Meeting expected{"Zoom", "us.zoom", kEpoch + 2s};
    EXPECT_EQ(starts[0], expected);
    EXPECT_EQ(meetingAtStart, expected);  // already set when onStart runs
    EXPECT_EQ(changes, 1);

    tick({kZoom});  // the call goes on unchanged
    // Polls without a match number 1, 2 and 3 here and must leave the call alone. The fourth ends
    // it, 8 seconds after the last sighting.
    for (int i = 1; i <= 3; ++i) {
        tick({});
        EXPECT_EQ(detector->meeting(), expected) << "ended after " << i << " empty polls";
    }
    tick({});
    EXPECT_FALSE(detector->meeting());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0], expected);
    EXPECT_FALSE(meetingAtEnd);  // already cleared when onEnd runs
    // One change for the start and one for the end; the polls in between announce nothing.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(starts.size(), 1u);
}

TEST_F(DetectorTest, SightingsThatDoNotFollowEachOtherConfirmNothing) {
    const AudioProcess other = inputProcess(12, 102, "org.example.recorder");
    struct Case {
        const char* name;
        std::vector<std::vector<AudioProcess>> polls;
    };
    // In the alternating row both applications are present in every poll, but only the first match
    // counts. The hits are Zoom, Teams, Zoom, Teams, so no two neighbours agree and nothing is
    // confirmed.
    const std::vector<Case> cases = {
        {"gap clears the candidate", {{kZoom}, {}, {kZoom}, {}, {kZoom}}},
        {"alternating order of two apps", {{kZoom, kTeams}, {kTeams, kZoom}, {kZoom, kTeams}, {kTeams, kZoom}}},
        {"own process never counts", {{inputProcess(1, kOwnPid, "us.zoom.xos")}, {inputProcess(1, kOwnPid, "us.zoom.xos")}}},
        {"not taking input", {{inputProcess(1, 5, "us.zoom.xos", false)}, {inputProcess(1, 5, "us.zoom.xos", false)}}},
        {"unknown app", {{other}, {other}, {other}}},
        {"case differs", {{inputProcess(1, 5, "US.ZOOM.xos")}, {inputProcess(1, 5, "US.ZOOM.xos")}}},
        {"empty identity", {{inputProcess(1, 5, "")}, {inputProcess(1, 5, "")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one detector. Without the stop, start() would do nothing on a running
        // detector, and a candidate from the row before could count towards this one.
        detector->stop();
        starts.clear();
        source.list = c.polls.front();
        detector->start();
        // Begins at 1 because start() has already read the first list.
        for (size_t i = 1; i < c.polls.size(); ++i) tick(c.polls[i]);
        EXPECT_TRUE(starts.empty());
        EXPECT_FALSE(detector->meeting());
    }
}

TEST_F(DetectorTest, HitIsFirstMatchingInputProcessInListOrder) {
    const std::vector<AudioProcess> list = {
        inputProcess(1, kOwnPid, "us.zoom.xos"),       // this program
        inputProcess(2, 7, "org.example.recorder"),    // no row
        inputProcess(3, 8, "com.google.Chrome", false),  // no input
        kTeams,
        kZoom,
    };
    source.list = list;
    detector->start();
    tick(list);
    ASSERT_TRUE(detector->meeting());
    // The first three entries drop out, so Teams in fourth place wins in both reads although Zoom
    // is listed too.
    EXPECT_EQ(detector->meeting()->family, "com.microsoft.teams");
    EXPECT_EQ(detector->meeting()->app, "Microsoft Teams");
}

TEST_F(DetectorTest, SecondApplicationNeverReplacesTheCall) {
    source.list = {kZoom};
    detector->start();
    tick({kZoom});
    // A copy, so the later comparison is against the call as it was confirmed, not the detector's
    // current state.
    const Meeting zoomCall = *detector->meeting();

    // Teams alone keeps the Zoom call alive (missed resets) but starts nothing.
    for (int i = 0; i < 6; ++i) tick({kTeams});
    EXPECT_EQ(detector->meeting(), zoomCall);
    EXPECT_EQ(starts.size(), 1u);

    // Four polls without any hit end the call; Teams then needs two fresh sightings.
    for (int i = 0; i < 4; ++i) tick({});
    EXPECT_FALSE(detector->meeting());
    tick({kTeams});
    EXPECT_FALSE(detector->meeting());
    tick({kTeams});
    ASSERT_TRUE(detector->meeting());
    EXPECT_EQ(detector->meeting()->family, "com.microsoft.teams");
    EXPECT_EQ(starts.size(), 2u);
    EXPECT_EQ(ends.size(), 1u);
}

TEST_F(DetectorTest, AnySightingDuringACallStartsTheCountOfEmptyPollsAgain) {
    // Three empty polls (brief mutes), a sighting, again and again: the call goes on.
    for (const AudioProcess& sighting : {kZoom, kTeams}) {
        SCOPED_TRACE(sighting.bundleID);
        detector->stop();
        // Cleared after the stop, because stopping ends the call left over from an earlier pass
        // and would add an entry.
        ends.clear();
        source.list = {kZoom};
        detector->start();
        tick({kZoom});
        ASSERT_TRUE(detector->meeting());
        // Three rounds hold nine empty polls and the loop after them adds three more, yet there
        // are never four together. A count that was not reset by a sighting would end the call in
        // the second round.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 3; ++i) tick({});
            tick({sighting});
        }
        for (int i = 0; i < 3; ++i) tick({});
        EXPECT_TRUE(detector->meeting());
        EXPECT_TRUE(ends.empty());
        tick({});
        EXPECT_FALSE(detector->meeting()) << "four empty polls in a row end it";
        EXPECT_EQ(ends.size(), 1u);
    }
}

TEST_F(DetectorTest, StartAndStopAreIdempotent) {
    source.list = {kZoom};
    detector->start();
    detector->start();
    EXPECT_EQ(timer.starts, 1);
    EXPECT_EQ(source.reads, 1);

    tick({kZoom});
    ASSERT_TRUE(detector->meeting());
    detector->stop();
    EXPECT_FALSE(detector->isWatching());
    EXPECT_FALSE(timer.running);
    EXPECT_FALSE(detector->meeting());
    EXPECT_FALSE(meetingAtEnd);
    // No meeting is left at this point, so the second stop must not report an end again.
    detector->stop();
    EXPECT_EQ(ends.size(), 1u);

    // Restarted: the counts began anew, so two sightings are needed again.
    detector->start();
    EXPECT_FALSE(detector->meeting());
    tick({kZoom});
    EXPECT_TRUE(detector->meeting());
    EXPECT_EQ(starts.size(), 2u);
}

TEST_F(DetectorTest, HandlerMayStopTheDetectorInsideAPoll) {
    // Replaces the recording handler, so the stop happens while the detector is still inside the
    // poll that confirmed the call. The end must be reported once and no meeting may remain when
    // that poll returns.
    detector->onStart = [this](const Meeting&) { detector->stop(); };
    source.list = {kZoom};
    detector->start();
    tick({kZoom});
    EXPECT_FALSE(detector->isWatching());
    EXPECT_FALSE(detector->meeting());
    EXPECT_EQ(ends.size(), 1u);
}

TEST(MeetingDetectorTimer, RealTimerPollsEveryTwoSeconds) {
    quorilo::test::coreApp();
    test::FakeProcessSource source;
    source.list = {kZoom};
    MeetingDetector detector(source, std::make_unique<QtPollTimer>(), kOwnPid);
    int started = 0;
    detector.onStart = [&](const Meeting&) { ++started; };
    const auto t0 = std::chrono::steady_clock::now();
    detector.start();
    EXPECT_EQ(source.reads, 1);
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return started == 1; }, 4s));
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    // The two reads lie one interval of 2000 ms apart; the limit leaves 100 ms for a timer that
    // fires slightly early.
    EXPECT_GE(elapsed, 1900ms);
    EXPECT_EQ(source.reads, 2);
    detector.stop();
    // Longer than one interval, so a timer still running would show up as a third read.
    quorilo::test::spin(2500ms);
    EXPECT_EQ(source.reads, 2);  // no tick after stop
}

// A list read the server answers later: the detector keeps one read in flight
// and drops an answer that arrives after a stop.
class HeldSource : public AudioProcessSource {
public:
    // Answers waiting to be given, in the order the reads were asked for. The test calls an entry
    // to let that read complete.
    std::vector<std::function<void(std::vector<AudioProcess>)>> pending;
    // Always empty, so a meeting can only come from an answer the test releases.
    std::vector<AudioProcess> processes() override { return {}; }
    void processesAsync(std::function<void(std::vector<AudioProcess>)> done) override {
        pending.push_back(std::move(done));
    }
};

TEST(MeetingDetectorAsync, JudgesAnswersOnArrivalAndDropsThoseOfAnEndedWatch) {
    quorilo::test::coreApp();
    HeldSource source;
    test::ManualTimer::State timer;
    MeetingDetector detector(source, std::make_unique<test::ManualTimer>(timer), kOwnPid);
    detector.start();
    ASSERT_EQ(source.pending.size(), 1u);
    timer.tick();  // the first read is still unanswered: no second one
    EXPECT_EQ(source.pending.size(), 1u);
    source.pending[0]({kZoom});
    timer.tick();
    ASSERT_EQ(source.pending.size(), 2u);
    source.pending[1]({kZoom});
    ASSERT_TRUE(detector.meeting());  // two answers in a row saw the call

    timer.tick();
    ASSERT_EQ(source.pending.size(), 3u);
    detector.stop();
    EXPECT_FALSE(detector.meeting());
    detector.start();  // a new watch reads afresh
    // The read of the old watch is still open, yet the new watch asks for its own. A read left in
    // flight by stop() must not block the next start.
    ASSERT_EQ(source.pending.size(), 4u);
    // If this answer counted, it would be the first sighting and the next answer the second, and a
    // meeting would be confirmed.
    source.pending[2]({kZoom});  // late answer of the ended watch
    source.pending[3]({kZoom});
    EXPECT_FALSE(detector.meeting());  // one sighting of the new watch only
}

TEST(MeetingDetectorObjects, ProcessObjectsOfAFamilyIgnoreInputAndPid) {
    const std::vector<AudioProcess> list = {
        inputProcess(3, 1, "us.zoom.xos", false),
        inputProcess(4, 2, "org.mozilla.firefox"),
        inputProcess(9, -1, "us.zoom.helper"),
        inputProcess(12, 3, "us.zoo"),
    };
    // The result holds object numbers, the first argument of each entry. 3 counts without taking
    // input and 9 counts with pid -1; 4 belongs to another family, and the identity of 12 is
    // shorter than the prefix.
    EXPECT_EQ(MeetingDetector::processObjects("us.zoom", list), (std::vector<uint32_t>{3, 9}));
    EXPECT_TRUE(MeetingDetector::processObjects("com.skype", list).empty());
}

}  // namespace
}  // namespace quorilo::capture
