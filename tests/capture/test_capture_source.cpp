// What a recording records, the title of its note, and the errors of capture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/capture_error.h"
#include "capture/capture_source.h"
#include "capture/recorder.h"
#include "library/localization.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

using library::L;

class CaptureSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The interface language comes from the settings: keep them out of the user's folder.
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        ::setenv("LANGUAGE", "en", 1);
    }
    quorilo::test::ScratchDir config;
};

const Date kConfirmed{std::chrono::seconds(1'700'000'000)};
const Date kStopped{std::chrono::seconds(1'700'003'600)};

// Stands in for the note's default title: the moment in seconds.
std::string stamp(Date d) { return "T" + std::to_string(std::chrono::floor<std::chrono::seconds>(d).time_since_epoch().count()); }

TEST_F(CaptureSourceTest, TitlesNameTheSourceAndTheRightMoment) {
    const Meeting zoom{"Zoom", "us.zoom", kConfirmed};
    EXPECT_EQ(CaptureSource::meetingOf(zoom).title(kStopped, stamp),
              L::format("mac_meeting_title", {std::string("Zoom"), stamp(kConfirmed)}));
    EXPECT_EQ(CaptureSource::meetingOf(zoom).title(kStopped, stamp), "Zoom — T1700000000");
    EXPECT_EQ(CaptureSource::mic().title(kStopped, stamp), "T1700003600");
    EXPECT_EQ(CaptureSource::system().title(kStopped, stamp), L::format("mac_system_title", {stamp(kStopped)}));
    EXPECT_NE(CaptureSource::system().title(kStopped, stamp), stamp(kStopped));
    // Without a formatter the moment is given as a new note's default title.
    EXPECT_EQ(CaptureSource::meetingOf(zoom).title(kStopped),
              L::format("mac_meeting_title", {std::string("Zoom"), Recorder::defaultTitle(kConfirmed)}));
    EXPECT_EQ(CaptureSource::mic().title(kStopped), Recorder::defaultTitle(kStopped));
}

TEST_F(CaptureSourceTest, SourcesAreEqualOnlyWithEqualMeetings) {
    const Meeting a{"Zoom", "us.zoom", kConfirmed};
    Meeting later = a;
    later.since += std::chrono::seconds(1);
    EXPECT_EQ(CaptureSource::meetingOf(a), CaptureSource::meetingOf(a));
    EXPECT_NE(CaptureSource::meetingOf(a), CaptureSource::meetingOf(later));
    EXPECT_NE(CaptureSource::mic(), CaptureSource::system());
    EXPECT_EQ(CaptureSource::system(), CaptureSource::system());
    EXPECT_FALSE(CaptureSource::mic().meeting());
}

TEST_F(CaptureSourceTest, ErrorsDescribeThemselvesByTheirKeys) {
    const std::pair<CaptureError::Kind, const char*> cases[] = {
        {CaptureError::Kind::noMicrophone, "mac_err_no_mic"},
        {CaptureError::Kind::micDenied, "mic_permission_needed"},
        {CaptureError::Kind::nothingRecorded, "mac_err_nothing"},
    };
    for (const auto& [kind, key] : cases) {
        CaptureError e(kind);
        EXPECT_STREQ(e.key(), key);
        EXPECT_EQ(e.description(), L::raw(key));
        EXPECT_NE(e.description(), key);  // every key has an English text
    }
}

}  // namespace
}  // namespace quorilo::capture
