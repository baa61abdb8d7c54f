// The meeting table and the Linux identities brought onto it.
#include <gtest/gtest.h>

#include "capture/meeting_apps.h"

namespace quorilo::capture {
namespace {

// Checks how the identity of an audio client leads to a row of the meeting table. family() matches
// an identity by prefix, while bundleIdentity() first brings Linux names into the table's form and
// passes on those it does not know. The first test uses the lookup alone, the second chains both
// steps as a lookup for a Linux client needs.
TEST(MeetingApps, TableMatchesByCaseSensitivePrefixInOrder) {
    ASSERT_EQ(MeetingApps::table().size(), 24u);
    struct Case {
        const char* bundle;
        const char* family;  // nullptr: no row
        const char* name;
    };
    // "com.microsoft.teams2" matches because the row's prefix is shorter, while "us.zoo" fails
    // because it ends before the prefix "us.zoom" does. "com.microsoft.Teams" fails here on its
    // capital T alone; bundleIdentity() is what brings it to its row.
    const Case cases[] = {
        {"us.zoom.xos", "us.zoom", "Zoom"},
        {"com.microsoft.teams2", "com.microsoft.teams", "Microsoft Teams"},
        {"com.apple.WebKit.GPU", "com.apple.WebKit", "Safari"},
        {"Cisco-Systems.Spark", "Cisco-Systems.Spark", "Webex"},
        {"com.operasoftware.Opera", "com.operasoftware", "Opera"},
        {"US.ZOOM.xos", nullptr, nullptr},
        {"com.microsoft.Teams", nullptr, nullptr},
        {"us.zoo", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundle);
        auto row = MeetingApps::family(c.bundle);
        if (!c.family) {
            EXPECT_FALSE(row);
            continue;
        }
        ASSERT_TRUE(row);
        EXPECT_EQ(row->prefix, c.family);
        EXPECT_EQ(row->name, c.name);
    }
}

TEST(MeetingApps, LinuxIdentitiesReachTheirRows) {
    struct Case {
        const char* identity;
        const char* name;  // nullptr: matches no row
    };
    // "zoomer" and "Zoom" show that a Linux name needs more than a matching start and must agree
    // in case: neither is rewritten, and unchanged they match no prefix.
    const Case cases[] = {
        {"zoom", "Zoom"},
        {"us.zoom.Zoom", "Zoom"},  // Flatpak id, already under the prefix
        {"com.microsoft.Teams", "Microsoft Teams"},
        {"teams-for-linux", "Microsoft Teams"},
        {"com.slack.Slack", "Slack"},
        {"discord", "Discord"},
        {"com.skype.Client", "Skype"},
        {"telegram-desktop", "Telegram"},
        {"org.telegram.desktop", "Telegram"},
        {"google-chrome", "Google Chrome"},
        {"firefox-esr", "Firefox"},
        {"org.mozilla.firefox", "Firefox"},
        {"msedge", "Microsoft Edge"},
        {"brave", "Brave"},
        {"opera", "Opera"},
        {"parecord", nullptr},
        {"zoomer", nullptr},
        {"Zoom", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity);
        auto row = MeetingApps::family(MeetingApps::bundleIdentity(c.identity));
        if (!c.name) {
            EXPECT_FALSE(row);
            EXPECT_EQ(MeetingApps::bundleIdentity(c.identity), c.identity);  // passed on unchanged
            continue;
        }
        ASSERT_TRUE(row);
        EXPECT_EQ(row->name, c.name);
    }
}

}  // namespace
}  // namespace quorilo::capture
