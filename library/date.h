#pragma once
// Dates of notes, folders, AI results and settings: milliseconds since 1970 in UTC.
// Millisecond precision survives every stored form exactly (whole seconds in the
// library file, seconds since 2001 as a double in the AI-results file).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorilo::library {

using Date = std::chrono::sys_time<std::chrono::milliseconds>;

// The source of "now"; injected wherever a test needs to fix time.
using Clock = std::function<Date()>;
Date systemNow();
Clock systemClock();

Date dateFromMs(int64_t msSince1970);
int64_t msSince1970(Date d);

// ISO-8601 internet date-time in UTC with whole seconds: 2024-05-01T09:30:00Z.
// The fraction of a second is dropped (rounded toward the past).
std::string iso8601(Date d);
// Accepts exactly that form, or a numeric offset (+02:00) in place of Z; no
// fraction. None for anything else, including impossible dates.
std::optional<Date> parseIso8601(std::string_view text);

// Seconds since 2001-01-01 00:00:00 UTC, the number form of the transcript,
// AI-result and study files.
double secondsSinceReferenceDate(Date d);
// None for a non-finite number or one outside the representable range.
std::optional<Date> dateFromReferenceSeconds(double seconds);

}  // namespace quorilo::library
