// The player's rules, driven through the fake playback machinery: what load,
// play, pause, stop, seek and the speed do to the published state, and that
// each published value signals only when it really changes.
#include <gtest/gtest.h>

#include <memory>

#include "audio/player.h"
#include "support/fake_playback.h"
#include "support/qt_event_loop.h"

namespace quorilo::audio {
namespace {

using namespace std::chrono_literals;
using test::FakePlayback;

// How many times a signal has fired.
template <typename Signal>
std::shared_ptr<int> countOf(Player* player, Signal signal) {
    auto count = std::make_shared<int>(0);
    QObject::connect(player, signal, [count] { ++*count; });
    return count;
}

class PlayerLogic : public ::testing::Test {
protected:
    void SetUp() override {
        test::coreApp();
        fake.addFile("/notes/a.m4a", 10.0);
        fake.addFile("/notes/b.mp3", 4.5);
        player = std::make_unique<Player>(fake.opener());
    }

    // Lets the ticker run long enough for at least two refreshes.
    void tick() { test::spin(std::chrono::milliseconds(Player::tickIntervalMs * 5 / 2)); }

    FakePlayback fake;
    std::unique_ptr<Player> player;
};

TEST_F(PlayerLogic, LoadingOpensOnceAndTheSameFileAgainChangesNothing) {
    auto duration = countOf(player.get(), &Player::durationMsChanged);
    player->load("/notes/a.m4a");
    EXPECT_EQ(player->durationMs(), 10000);
    EXPECT_EQ(player->currentMs(), 0);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(*duration, 1);

    player->play();
    player->seek(3000, false);
    player->load("/notes/a.m4a");
    EXPECT_EQ(fake.opens(), 1);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->currentMs(), 3000);
    EXPECT_TRUE(fake.playing());

    // Nothing loaded and nothing asked for: nothing happens either.
    Player empty(fake.opener());
    auto emptyDuration = countOf(&empty, &Player::durationMsChanged);
    empty.load(std::nullopt);
    EXPECT_EQ(*emptyDuration, 0);
    EXPECT_EQ(fake.opens(), 1);
}

TEST_F(PlayerLogic, AFileThatCannotBeOpenedLeavesThePlayerEmpty) {
    player->load("/notes/a.m4a");
    player->seek(2500, true);
    auto playing = countOf(player.get(), &Player::isPlayingChanged);

    player->load("/notes/broken.m4a");
    EXPECT_FALSE(fake.isOpen());
    EXPECT_EQ(player->durationMs(), 0);
    EXPECT_EQ(player->currentMs(), 2500);  // the previous file's position stays
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(*playing, 1);

    // Transport calls do nothing to the sound; pause still clears the flag; a speed is kept.
    player->play();
    player->seek(1000, true);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->currentMs(), 2500);
    player->pause();
    EXPECT_FALSE(player->isPlaying());
    player->setRate(1.5);
    EXPECT_EQ(player->rate(), 1.5);

    // Loading "no file" empties too, and the next good file starts at 0 at the kept speed.
    player->load(std::nullopt);
    EXPECT_EQ(player->durationMs(), 0);
    player->load("/notes/b.mp3");
    EXPECT_EQ(player->durationMs(), 4500);
    EXPECT_EQ(player->currentMs(), 0);
    player->play();
    EXPECT_EQ(fake.rate(), 1.5);
}

TEST_F(PlayerLogic, SeekIsLimitedToTheFileAndPlayOnlyStartsWhatIsPaused) {
    player->load("/notes/a.m4a");
    struct Case {
        int64_t ms;
        int64_t expected;
    };
    for (const Case& c : {Case{-500, 0}, Case{2500, 2500}, Case{10000, 10000}, Case{25000, 10000},
                          Case{INT64_MIN, 0}, Case{INT64_MAX, 10000}}) {
        player->seek(c.ms, false);
        EXPECT_EQ(player->currentMs(), c.expected) << "seek to " << c.ms;
        EXPECT_DOUBLE_EQ(fake.time() * 1000, double(c.expected)) << "seek to " << c.ms;
        EXPECT_FALSE(player->isPlaying());
    }

    player->seek(1234, true);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->currentMs(), 1234);
    const auto before = fake.calls().size();
    player->seek(4000, true);  // already playing: only moves
    const auto calls = fake.calls();
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back(), "seek 4");
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(PlayerLogic, ThePositionFollowsTheSoundOnlyWhilePlayingAndSignalsOnlyChanges) {
    player->load("/notes/a.m4a");
    auto position = countOf(player.get(), &Player::currentMsChanged);
    player->play();
    tick();
    EXPECT_EQ(*position, 0) << "the sound did not move, so neither does the position";

    fake.advance(1.2345);
    tick();
    EXPECT_EQ(player->currentMs(), 1234);  // truncated, not rounded
    EXPECT_EQ(*position, 1);

    player->pause();
    player->seek(0, false);
    *position = 0;
    player->play();
    fake.advance(2.0);
    player->pause();  // reads the position once more
    EXPECT_EQ(player->currentMs(), 2000);
    tick();
    EXPECT_EQ(*position, 1);
}

TEST_F(PlayerLogic, SpeedAppliesAtOnceAndIsKeptForTheNextFile) {
    auto rate = countOf(player.get(), &Player::rateChanged);
    player->setRate(1.25);  // before any file: used at the first play
    player->load("/notes/a.m4a");
    player->play();
    EXPECT_EQ(fake.rate(), 1.25);

    player->setRate(1.5);  // while playing
    EXPECT_EQ(fake.rate(), 1.5);
    fake.advance(2.0);
    tick();
    EXPECT_EQ(player->currentMs(), 3000);

    player->pause();
    player->setRate(0.75);  // while paused
    EXPECT_EQ(fake.rate(), 0.75);
    player->setRate(0.75);
    EXPECT_EQ(*rate, 3);

    player->load("/notes/b.mp3");
    player->play();
    EXPECT_EQ(fake.rate(), 0.75);
    EXPECT_EQ(player->rate(), 0.75);
}

TEST_F(PlayerLogic, TheEndPausesAtTheDurationAndPlayStartsOver) {
    player->load("/notes/b.mp3");
    player->play();
    fake.advance(3.0);
    tick();
    fake.advance(3.0);  // past the end
    ASSERT_TRUE(test::waitUntil([&] { return !player->isPlaying(); }));
    EXPECT_EQ(player->currentMs(), 4500);
    EXPECT_EQ(player->durationMs(), 4500);

    player->play();
    tick();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->currentMs(), 0);
}

TEST_F(PlayerLogic, ALateEndIsIgnoredAfterASeekOrAnotherFileOrTheViewClosing) {
    player->load("/notes/a.m4a");
    player->play();
    fake.finish();
    player->seek(5000, false);  // the end's notice is still on its way
    test::spin(50ms);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->currentMs(), 5000);

    fake.finish();
    player->load("/notes/b.mp3");
    player->play();
    test::spin(50ms);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_EQ(player->durationMs(), 4500);

    fake.finish();
    player.reset();
    test::spin(50ms);  // no player left to tell: nothing happens
}

TEST_F(PlayerLogic, PlayAndSeekWhileTheFileIsStillOpeningApplyOnceItIs) {
    fake.holdOpens(true);
    player->load("/notes/a.m4a");
    EXPECT_EQ(player->durationMs(), 0);
    player->setRate(1.5);
    player->play();
    player->seek(2500, false);
    EXPECT_TRUE(player->isPlaying());
    fake.completeOpen();
    ASSERT_TRUE(test::waitUntil([&] { return player->durationMs() == 10000; }));
    EXPECT_EQ(player->currentMs(), 2500);
    EXPECT_DOUBLE_EQ(fake.time(), 2.5);
    EXPECT_TRUE(fake.playing());
    EXPECT_EQ(fake.rate(), 1.5);

    // A file found unplayable while opening leaves the player empty, like one refused at once;
    // until then the previous position stays, however long the open takes.
    player->load("/notes/broken.m4a");
    player->seek(1000, true);
    tick();
    EXPECT_EQ(player->currentMs(), 2500);
    fake.completeOpen(false);
    ASSERT_TRUE(test::waitUntil([&] { return !player->isPlaying(); }));
    EXPECT_FALSE(fake.isOpen());
    EXPECT_EQ(player->durationMs(), 0);
    EXPECT_EQ(player->currentMs(), 2500);
}

TEST_F(PlayerLogic, StopDropsTheFileButKeepsTheNumbers) {
    player->load("/notes/a.m4a");
    player->seek(7000, true);
    player->stop();
    EXPECT_FALSE(fake.isOpen());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->currentMs(), 7000);
    EXPECT_EQ(player->durationMs(), 10000);
    player->play();
    EXPECT_FALSE(player->isPlaying());

    player->load("/notes/a.m4a");  // forgotten, so opened again from the start
    EXPECT_EQ(fake.opens(), 2);
    EXPECT_EQ(player->currentMs(), 0);
}

}  // namespace
}  // namespace quorilo::audio
