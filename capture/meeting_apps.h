#pragma once
// The meeting applications the detector knows, and how a Linux application's
// identity is brought onto that table's bundle-identifier prefixes.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorilo::capture {

struct MeetingApp {
    std::string_view prefix;  // bundle-identifier prefix: the call's family
    std::string_view name;    // display name shown to the user
};

namespace MeetingApps {

// The fixed table, searched in order; the first matching prefix wins.
std::span<const MeetingApp> table();

// The first row whose prefix begins `bundleID` (case-sensitive), or none.
std::optional<MeetingApp> family(std::string_view bundleID);

// The identity a client gives the sound server (sandbox app id, application id
// or binary name) as a bundle identifier: known Linux builds of the meeting
// applications become an identifier under their table prefix, anything else
// is passed on unchanged.
std::string bundleIdentity(std::string_view desktopIdentity);

}  // namespace MeetingApps
}  // namespace quorilo::capture
