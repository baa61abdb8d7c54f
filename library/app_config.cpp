/*
 * Parses the build's version and number texts with fallbacks, and joins one site address with
 * fixed paths into links that are built on first call and then shared by reference.
 */
#include "library/app_config.h"

#include <charconv>

#include "library/app_version.h"

namespace quorilo::library {

namespace {
const std::string kSite = "https://quorilo.app";
}

const std::string& AppConfig::privacyURL() {
    static const std::string url = kSite + "/privacy";
    return url;
}
const std::string& AppConfig::termsURL() {
    static const std::string url = kSite + "/terms";
    return url;
}
const std::string& AppConfig::supportURL() {
    static const std::string url = kSite + "/";
    return url;
}

std::string AppConfig::versionFrom(const std::optional<std::string>& text) {
    return text && !text->empty() ? *text : "1.0.0";
}

int64_t AppConfig::buildFrom(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 1;
    const char* begin = text->data();
    const char* end = begin + text->size();
    // from_chars accepts a minus but no plus, so the plus is skipped here; without the inner check
    // "+-5" would give -5.
    if (*begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') return 1;
    }
    if (begin == end) return 1;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // "12a" stops before the end and a number past 64 bits sets ec, so both give 1.
    if (ec != std::errc() || ptr != end) return 1;
    return value;
}

std::string AppConfig::version() { return versionFrom(std::string(QUORILO_APP_VERSION)); }
int64_t AppConfig::build() { return buildFrom(std::string(QUORILO_APP_BUILD)); }

}  // namespace quorilo::library
