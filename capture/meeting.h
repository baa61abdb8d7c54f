#pragma once
// A detected call: which meeting application and since when.
#include <chrono>
#include <string>

namespace quorilo::capture {

struct Meeting {
    std::string app;     // display name of the matched table row, e.g. "Microsoft Teams"
    std::string family;  // that row's bundle-identifier prefix; identifies the call's application
    std::chrono::system_clock::time_point since;  // when the call was confirmed (second sighting)

    friend bool operator==(const Meeting&, const Meeting&) = default;
};

}  // namespace quorilo::capture
