/*
 * Brings the names of Linux clients and bundle identifiers onto one table of meeting applications.
 * bundleIdentity() turns a name listed in kAliases into a table prefix, and family() finds the row
 * for an identifier by its prefix. So "zoom.real" becomes "us.zoom", which gives the row named
 * "Zoom". Both tables are constant and scanned from the top.
 */
#include "capture/meeting_apps.h"

#include <array>
#include <utility>

namespace quorilo::capture::MeetingApps {

namespace {

// The size must equal the number of rows: a row left empty would have an empty prefix, which
// begins every identifier. A prefix that extends another must stand above it, or the shorter one
// takes its matches. Rows may share a display name and still be separate families, as the two
// FaceTime rows are.
constexpr std::array<MeetingApp, 24> kApps{{
    {"us.zoom", "Zoom"},
    {"com.microsoft.teams", "Microsoft Teams"},
    {"com.cisco.webex", "Webex"},
    {"Cisco-Systems.Spark", "Webex"},
    {"com.tinyspeck.slackmacgap", "Slack"},
    {"com.apple.FaceTime", "FaceTime"},
    {"com.apple.avconferenced", "FaceTime"},
    {"com.hnc.Discord", "Discord"},
    {"com.skype", "Skype"},
    {"net.whatsapp", "WhatsApp"},
    {"desktop.WhatsApp", "WhatsApp"},
    {"ru.keepcoder.Telegram", "Telegram"},
    {"org.telegram", "Telegram"},
    {"com.vng.zalo", "Zalo"},
    {"com.ringcentral", "RingCentral"},
    {"com.logmein.GoToMeeting", "GoTo Meeting"},
    {"com.google.Chrome", "Google Chrome"},
    {"com.apple.Safari", "Safari"},
    {"com.apple.WebKit", "Safari"},
    {"com.microsoft.edgemac", "Microsoft Edge"},
    {"company.thebrowser", "Arc"},
    {"com.brave.Browser", "Brave"},
    {"org.mozilla.firefox", "Firefox"},
    {"com.operasoftware", "Opera"},
}};

// Linux identities of the same applications that do not already begin with
// their table prefix: binary names of the native packages and Flatpak ids
// spelled differently (ids such as "us.zoom.Zoom" or "org.mozilla.firefox"
// match the table as they are). Compared exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kAliases{{
    {"zoom", "us.zoom"},
    {"zoom.real", "us.zoom"},
    {"teams", "com.microsoft.teams"},
    {"teams-insiders", "com.microsoft.teams"},
    {"teams-for-linux", "com.microsoft.teams"},
    {"com.microsoft.Teams", "com.microsoft.teams"},
    {"com.github.IsmaelMartinez.teams_for_linux", "com.microsoft.teams"},
    {"webex", "com.cisco.webex"},
    {"CiscoCollabHost", "com.cisco.webex"},
    {"slack", "com.tinyspeck.slackmacgap"},
    {"com.slack.Slack", "com.tinyspeck.slackmacgap"},
    {"Discord", "com.hnc.Discord"},
    {"discord", "com.hnc.Discord"},
    {"com.discordapp.Discord", "com.hnc.Discord"},
    {"skypeforlinux", "com.skype"},
    {"telegram-desktop", "org.telegram"},
    {"Telegram", "org.telegram"},
    {"ringcentral", "com.ringcentral"},
    {"chrome", "com.google.Chrome"},
    {"google-chrome", "com.google.Chrome"},
    {"google-chrome-stable", "com.google.Chrome"},
    {"msedge", "com.microsoft.edgemac"},
    {"microsoft-edge", "com.microsoft.edgemac"},
    {"microsoft-edge-stable", "com.microsoft.edgemac"},
    {"com.microsoft.Edge", "com.microsoft.edgemac"},
    {"brave", "com.brave.Browser"},
    {"brave-browser", "com.brave.Browser"},
    {"firefox", "org.mozilla.firefox"},
    {"firefox-esr", "org.mozilla.firefox"},
    {"firefox-bin", "org.mozilla.firefox"},
    {"opera", "com.operasoftware"},
    {"com.opera.Opera", "com.operasoftware"},
}};

}  // namespace

std::span<const MeetingApp> table() { return kApps; }

std::optional<MeetingApp> family(std::string_view bundleID) {
    for (const MeetingApp& app : kApps) {
        // A plain text test without a stop at dots, so "us.zoom" matches "us.zoom.Zoom" as well as
        // "us.zoomX". The views in the returned row point to literals and stay valid for the
        // program's life.
        if (bundleID.starts_with(app.prefix)) return app;
    }
    return std::nullopt;
}

std::string bundleIdentity(std::string_view desktopIdentity) {
    for (const auto& [identity, bundle] : kAliases) {
        // The whole name must match, case included, which is why "Discord" and "discord" each have
        // a row.
        if (desktopIdentity == identity) return std::string(bundle);
    }
    return std::string(desktopIdentity);
}

}  // namespace quorilo::capture::MeetingApps
