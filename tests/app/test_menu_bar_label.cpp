// The tray icon's states, tooltip and elapsed-time clock.
#include <gtest/gtest.h>

#include "app/menu_bar_label.h"
#include "app_fixture.h"
#include "capture/meeting_detector.h"
#include "library/localization.h"
#include "support/qt_event_loop.h"

namespace quorilo::app {
namespace {

using capture::CaptureSource;
using State = MenuBarLabel::State;

TEST(MenuBarLabelElapsed, ClockTexts) {
    const std::pair<double, const char*> cases[] = {
        {-3, "0:00"},     {0.9, "0:00"},    {59.9, "0:59"},       {61, "1:01"},
        {3599, "59:59"},  {3600, "1:00:00"}, {86400, "24:00:00"}, {36000 + 62, "10:01:02"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(MenuBarLabel::elapsed(seconds), text) << seconds;
}

class MenuBarLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        label = std::make_unique<MenuBarLabel>(app.recording(), app.services().detector(), [this] { return now; });
        app.services().detector().start();
    }
    test::AppFixture app;
    capture::Date now{std::chrono::seconds(1'700'000'000)};
    std::unique_ptr<MenuBarLabel> label;
};

TEST_F(MenuBarLabelTest, StatesInTheirOrderOfPrecedence) {
    auto& rec = app.recording();
    EXPECT_EQ(label->state(), State::idle);
    EXPECT_EQ(label->toolTip(), "Quorilo");

    app.confirmCall("us.zoom.xos");
    EXPECT_EQ(label->state(), State::call);
    EXPECT_EQ(label->toolTip().toStdString(),
              "Quorilo — " + library::L::format("mac_call_detected", {std::string("Zoom")}));

    // A recording started from the call shows the recording, not the call.
    rec.setRecording(CaptureSource::meetingOf(*app.services().detector().meeting()), now - std::chrono::seconds(75));
    EXPECT_EQ(label->state(), State::recording);
    EXPECT_EQ(label->toolTip(), "Quorilo — ● 1:15");
    EXPECT_TRUE(label->clockRunning());

    // Saving while the call goes on shows saving; the clock stops at once.
    rec.stop({});
    EXPECT_EQ(label->state(), State::saving);
    EXPECT_FALSE(label->clockRunning());
    EXPECT_EQ(label->toolTip().toStdString(), "Quorilo — " + library::L::raw("mac_saving"));
    EXPECT_NE(library::L::raw("mac_saving"), "mac_saving");

    rec.finishSave(1);
    EXPECT_EQ(label->state(), State::call);
    app.endCall();
    EXPECT_EQ(label->state(), State::idle);
    EXPECT_EQ(label->tray().toolTip(), "Quorilo");
}

TEST_F(MenuBarLabelTest, ElapsedTimeIsRefreshedEverySecondWhileRecording) {
    app.recording().setRecording(CaptureSource::mic(), now);
    EXPECT_EQ(label->tray().toolTip(), "Quorilo — ● 0:00");
    now += std::chrono::seconds(2);
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return label->tray().toolTip() == "Quorilo — ● 0:02"; }, std::chrono::seconds(3)));
    // A start a moment ahead of the clock shows 0:00, not a negative time.
    app.recording().setRecording(CaptureSource::mic(), now + std::chrono::seconds(5));
    EXPECT_EQ(label->tray().toolTip(), "Quorilo — ● 0:00");
}

TEST_F(MenuBarLabelTest, EveryStateHasItsOwnIcon) {
    const State states[] = {State::idle, State::recording, State::saving, State::call};
    std::vector<QImage> images;
    for (State s : states) {
        const QImage image = trayIcon(s).pixmap(22, 22).toImage();
        EXPECT_FALSE(image.isNull());
        for (const auto& other : images) EXPECT_NE(image, other);
        images.push_back(image);
    }
}

}  // namespace
}  // namespace quorilo::app
