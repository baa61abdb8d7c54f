/*
 * Converts millisecond UTC dates to and from ISO-8601 text and seconds counted from 2001. The
 * arithmetic stays in chrono types or whole milliseconds as far as it can. Both readers return
 * nullopt for input they cannot use, so callers must test the result.
 */
#include "library/date.h"

#include <cmath>
#include <cstdio>

namespace quorilo::library {

using namespace std::chrono;

Date systemNow() { return time_point_cast<milliseconds>(system_clock::now()); }
Clock systemClock() { return &systemNow; }

Date dateFromMs(int64_t ms) { return Date(milliseconds(ms)); }
int64_t msSince1970(Date d) { return d.time_since_epoch().count(); }

std::string iso8601(Date d) {
    // floor also rounds toward the past before 1970: -1 ms becomes second -1, which is 23:59:59 on
    // 1969-12-31, so the time of day is not negative.
    auto secs = floor<seconds>(d);
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss hms{secs - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

namespace {
// Accepts exactly n ASCII digits, so signs and spaces fail. On failure out may hold a partial
// number.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}
}  // namespace

std::optional<Date> parseIso8601(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The order matters: the size test comes before the first s[...], and with 20 characters the
    // zone part below has at least one.
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    int offsetMin = 0;
    std::string_view zone = s.substr(19);
    if (zone == "Z") {
        offsetMin = 0;
    } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
        int oh, om;
        if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offsetMin = (oh * 60 + om) * (zone[0] == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    year_month_day ymd{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    // The text gives local time, so the offset is subtracted: 09:30:00+02:00 has offsetMin 120 and
    // becomes 07:30:00 UTC.
    auto t = sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - minutes(offsetMin);
    return time_point_cast<milliseconds>(t);
}

namespace {
// 2001-01-01T00:00:00Z in seconds since 1970.
constexpr int64_t kReferenceOffsetSeconds = 978307200;
}

double secondsSinceReferenceDate(Date d) {
    return static_cast<double>(msSince1970(d) - kReferenceOffsetSeconds * 1000) / 1000.0;
}

std::optional<Date> dateFromReferenceSeconds(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    // Rounding recovers the whole millisecond even when the product lands just beside it.
    double ms = std::round(seconds * 1000.0);
    // Keep well inside 64-bit milliseconds once the 2001 offset is added.
    if (std::fabs(ms) > 9.0e15) return std::nullopt;
    return dateFromMs(static_cast<int64_t>(ms) + kReferenceOffsetSeconds * 1000);
}

}  // namespace quorilo::library
