#pragma once
// Fixed links of the product site and the version shown in the About pane,
// taken from the build (project version and QUORILO_BUILD_NUMBER).
#include <cstdint>
#include <optional>
#include <string>

namespace quorilo::library {

struct AppConfig {
    static const std::string& privacyURL();
    static const std::string& termsURL();
    static const std::string& supportURL();
    // The project's version text; "1.0.0" when the build gives none.
    static std::string version();
    // The build number; 1 when absent or not a decimal integer.
    static int64_t build();

    // The rules behind version() and build(), for any given text.
    static std::string versionFrom(const std::optional<std::string>& text);
    static int64_t buildFrom(const std::optional<std::string>& text);
};

}  // namespace quorilo::library
