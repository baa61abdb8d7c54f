#pragma once
// Short texts of dates and millisecond counts. Dates follow the interface
// language (L::languageCode) and the local time zone; the overloads with a
// locale and time zone are what the others call (and what tests fix).
// Clock and duration texts use plain ASCII digits in every language.
#include <cstdint>
#include <string>

#include "library/date.h"

namespace quorilo::library {

struct Fmt {
    // Weekday, day and full month name ("EEEEdMMMM" arranged by the locale),
    // its first character upper-cased.
    static std::string dateLong(Date d);
    // The locale's medium date style followed by its short time style.
    static std::string dateMedium(Date d);
    // Hours and minutes on the locale's clock, 12 or 24 hours (the template
    // "jmm"), as the time in dateMedium.
    static std::string time(Date d);
    // timeZone: an Olson id ("Europe/Paris"); empty for the local zone.
    static std::string dateLong(Date d, const std::string& locale, const std::string& timeZone = {});
    static std::string dateMedium(Date d, const std::string& locale, const std::string& timeZone = {});
    static std::string time(Date d, const std::string& locale, const std::string& timeZone = {});

    // The date in the locale's best pattern for a date-format template such as
    // "EEEdMMMHHmm" (fields arranged and separated as the locale prescribes).
    static std::string withTemplate(Date d, const std::string& skeleton, const std::string& locale,
                                    const std::string& timeZone = {});

    // m:ss below an hour, h:mm:ss from an hour on; negative counts show 0:00.
    static std::string clock(int64_t ms);
    // 59s, 59m, 1h 1m (negative counts are not clamped: -5s).
    static std::string duration(int64_t ms);
};

}  // namespace quorilo::library
