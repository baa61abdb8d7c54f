#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>

#include "capture/main_thread_mailbox.h"
#include "support/qt_event_loop.h"

using quorilo::capture::MainThreadMailbox;
using namespace std::chrono_literals;

// Work a worker hands over runs on the owner's loop; once the owner closes the
// mailbox (its destructor does), work still queued must not run: it would reach
// into the destroyed owner.
TEST(MainThreadMailbox, WorkRunsOnTheOwnersLoopAndNeverAfterClose) {
    quorilo::test::coreApp();
    auto box = MainThreadMailbox::make();
    std::atomic<int> ran{0};
    std::atomic<bool> onOwner{true};
    std::thread worker([&] {
        box->deliver([&] {
            onOwner = onOwner && QThread::currentThread() == QCoreApplication::instance()->thread();
            ++ran;
        });
    });
    worker.join();
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return ran == 1; }));
    EXPECT_TRUE(onOwner);

    auto kept = std::make_shared<int>(1);
    box->deliver([&ran, kept] { ++ran; });  // queued before close: dropped
    box->close();
    box->deliver([&ran] { ++ran; });  // offered after close: never queued
    quorilo::test::spin(200ms);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(kept.use_count(), 1) << "the dropped work was never freed";
}
