// The tray icon's states, tooltip and elapsed-time clock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>

#include "app/menu_bar_label.h"
#include "app_fixture.h"
#include "contrast.h"
#include "capture/meeting_detector.h"
#include "library/localization.h"
#include "support/qt_event_loop.h"

namespace quorilo::app {
namespace {

using capture::CaptureSource;
using State = MenuBarLabel::State;

// The cases pin the rounding and the format. A negative time is held at 0:00, a fraction of a
// second is dropped rather than rounded (59.9 gives 0:59), and hours appear from 3600 s on. Hours
// do not wrap at a day: 86400 s reads 24:00:00, and 36000 + 62 s reads 10:01:02, with minutes
// padded once there are hours.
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
        // The label asks for the time through this callback, so a test moves its clock by
        // assigning to now.
        label = std::make_unique<MenuBarLabel>(app.recording(), app.services().detector(), [this] { return now; });
        app.services().detector().start();
    }
    test::AppFixture app;
    capture::Date now{std::chrono::seconds(1'700'000'000)};
    // Declared last so that it is destroyed first: it was built on the app's services, and its
    // clock callback reads now.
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
    // The call is still detected here, so this shows that recording outranks it. The start lies 75
    // s before now, hence 1:15 in the tooltip.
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
    // The call outlived the save, so the label falls back to it and reaches idle only once the
    // call ends too.
    EXPECT_EQ(label->state(), State::call);
    app.endCall();
    EXPECT_EQ(label->state(), State::idle);
    EXPECT_EQ(label->tray().toolTip(), "Quorilo");
}

TEST_F(MenuBarLabelTest, ElapsedTimeIsRefreshedEverySecondWhileRecording) {
    app.recording().setRecording(CaptureSource::mic(), now);
    EXPECT_EQ(label->tray().toolTip(), "Quorilo — ● 0:00");
    now += std::chrono::seconds(2);
    // Moving now tells the label nothing, so the new text can come only from its own refresh. The
    // wait runs in real time while now stands still, so the text stays at 0:02 once it is reached.
    ASSERT_TRUE(quorilo::test::waitUntil([&] { return label->tray().toolTip() == "Quorilo — ● 0:02"; }, std::chrono::seconds(3)));
    // A start a moment ahead of the clock shows 0:00, not a negative time.
    app.recording().setRecording(CaptureSource::mic(), now + std::chrono::seconds(5));
    EXPECT_EQ(label->tray().toolTip(), "Quorilo — ● 0:00");
}

using quorilo::app::testing::contrast;

// The strongest contrast any pixel of the icon makes with the panel behind it.
double bestContrastOn(const QIcon& icon, int size, QColor panel) {
    // A format without alpha, filled with the panel's colour first, so that translucent edge
    // pixels are measured as they look once blended.
    QImage shown(size, size, QImage::Format_RGB32);
    shown.fill(panel);
    // The temporary painter ends with this statement, so the drawing is complete before the pixels
    // are read.
    QPainter(&shown).drawPixmap(0, 0, icon.pixmap(size, size));
    // 1 is the contrast of a colour with itself, the result for an icon that cannot be seen.
    double best = 1;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) best = std::max(best, contrast(shown.pixelColor(x, y), panel));
    return best;
}

TEST(MenuBarLabelIcon, TheIdleIconStandsOutOnLightAndDarkPanelsUnderEitherTheme) {
    test::widgetApp();
    const QPalette before = QApplication::palette();
    const QColor panels[] = {Qt::white, QColor(0xF0, 0xF0, 0xF0), QColor(0xD6, 0xD6, 0xD6), QColor(0x30, 0x30, 0x30),
                             Qt::black};
    for (QColor themeText : {QColor(Qt::black), QColor(0xEE, 0xEE, 0xEE)}) {
        QPalette theme = before;
        theme.setColor(QPalette::WindowText, themeText);
        QApplication::setPalette(theme);
        // Made anew after the palette is set, so that an icon drawn from the theme's colours would
        // be judged with them.
        const QIcon idle = trayIcon(State::idle);
        for (const QColor& panel : panels)
            for (int size : {16, 22, 24})
                EXPECT_GE(bestContrastOn(idle, size, panel), 3.0)
                    << "text " << themeText.name().toStdString() << ", panel " << panel.name().toStdString() << ", "
                    << size << " px";
    }
    // The palette belongs to the whole application, so later tests would inherit the last theme.
    // The checks above are EXPECTs, which let a failing run still get here.
    QApplication::setPalette(before);
}

TEST_F(MenuBarLabelTest, EveryStateHasItsOwnIcon) {
    const State states[] = {State::idle, State::recording, State::saving, State::call};
    std::vector<QImage> images;
    for (State s : states) {
        const QImage image = trayIcon(s).pixmap(22, 22).toImage();
        EXPECT_FALSE(image.isNull());
        // Comparing with the images kept so far covers each pair of states once, six in all.
        for (const auto& other : images) EXPECT_NE(image, other);
        images.push_back(image);
    }
}

}  // namespace
}  // namespace quorilo::app
