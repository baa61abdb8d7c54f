#include <gtest/gtest.h>

#include "app/router.h"
#include "support/qt_event_loop.h"

using namespace std::chrono_literals;
using quorilo::app::Router;
using quorilo::test::spin;
using quorilo::test::waitUntil;

TEST(Router, SelectionNotifiesOnlyOnRealChange) {
    quorilo::test::coreApp();
    Router router;
    int changes = 0;
    QObject::connect(&router, &Router::selectedChanged, [&] { ++changes; });
    router.setSelected(7);
    router.setSelected(7);
    router.setSelected(std::nullopt);
    router.setSelected(std::nullopt);
    EXPECT_EQ(changes, 2);
}

TEST(Router, ToastClearsAfterTheLastCallNotTheFirst) {
    quorilo::test::coreApp();
    Router router;
    int changes = 0;
    QObject::connect(&router, &Router::toastTextChanged, [&] { ++changes; });
    router.toast("one");
    spin(1000ms);
    router.toast("one");  // same text: nobody told, but the clearing moves on
    EXPECT_EQ(changes, 1);
    spin(1700ms);  // 2.7 s after the first toast, 1.7 s after the second
    ASSERT_TRUE(router.toastText().has_value());
    router.toast("two");
    EXPECT_EQ(*router.toastText(), "two");
    const auto second = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil([&] { return !router.toastText(); }, 4000ms));
    EXPECT_GE(std::chrono::steady_clock::now() - second, Router::kToastDuration);
    EXPECT_EQ(changes, 3);
}
