#pragma once
// A detected call: which meeting application and since when.
#include <chrono>
#include <string>

namespace quorilo::capture {

// Milliseconds since 1970, the unit of the library's dates.
using Date = std::chrono::sys_time<std::chrono::milliseconds>;

struct Meeting {
    std::string app;     // display name of the matched table row, e.g. "Microsoft Teams"
    std::string family;  // that row's bundle-identifier prefix; identifies the call's application
    Date since;  // when the call was confirmed (second sighting)

    friend bool operator==(const Meeting&, const Meeting&) = default;
};

}  // namespace quorilo::capture
