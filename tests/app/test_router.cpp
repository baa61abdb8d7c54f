/*
 * Drives a router on its own, without windows or services, and checks whom it tells about what and
 * when. Selection and toast are watched through their change signals, where setting the same value
 * again stays silent. The toast also runs on a timer, so that test spins the event loop in real
 * time. Exports go to one registered answerer, tied to the life of an object.
 */
#include <gtest/gtest.h>

#include <QObject>

#include <filesystem>
#include <memory>
#include <vector>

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
    // One change to 7 and one back to nothing; the two repeats add none.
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
    // The three changes are "one", "two" and the clearing; the repeated "one" is not among them.
    EXPECT_EQ(changes, 3);
}

TEST(Router, AnExportIsOfferedByTheLastWindowThatAnswersWhileItLives) {
    quorilo::test::coreApp();
    Router router;
    std::vector<std::string> first, second;
    auto one = std::make_unique<QObject>();
    router.answerExportOffers(one.get(), [&](const std::filesystem::path& f) { first.push_back(f.string()); });
    router.offerExport("/exports/a.m4a");
    // A window built anew (a new interface language) answers from now on.
    auto two = std::make_unique<QObject>();
    // Registering again replaces the first answerer although its object is still alive, so b.wav
    // reaches only the second list.
    router.answerExportOffers(two.get(), [&](const std::filesystem::path& f) { second.push_back(f.string()); });
    router.offerExport("/exports/b.wav");
    EXPECT_EQ(first, std::vector<std::string>{"/exports/a.m4a"});
    EXPECT_EQ(second, std::vector<std::string>{"/exports/b.wav"});
    // With no window left nothing is called.
    two.reset();
    // The answer was tied to the object just destroyed, so this offer must not reach its callback.
    router.offerExport("/exports/c.wav");
    EXPECT_EQ(second.size(), 1u);
}
