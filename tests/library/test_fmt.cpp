// Date, clock and duration texts, and the application constants.
#include <gtest/gtest.h>

#include "library/app_config.h"
#include "library/app_version.h"
#include "library/fmt.h"

using namespace quorilo::library;

// The same instant is printed for four locales with the zone fixed to Europe/Paris, so the
// machine's own zone and language cannot change the result. In May Paris is two hours ahead of
// UTC, which turns 09:30Z into 11:30. The space before AM in the English texts is U+202F, not a
// plain space, and the comparison is exact.
TEST(Fmt, DatesFollowTheLanguageWithAFixedZone) {
    Date d = dateFromMs(1714555800000);  // 2024-05-01T09:30:00Z, 11:30 in Paris
    struct Case {
        std::string locale, dateLong, dateMedium, time;
    };
    std::vector<Case> cases = {
        {"en", "Wednesday, May 1", "May 1, 2024, 11:30\u202FAM", "11:30\u202FAM"},
        {"fr", "Mercredi 1 mai", "1 mai 2024, 11:30", "11:30"},  // French weekday capitalised
        {"de", "Mittwoch, 1. Mai", "01.05.2024, 11:30", "11:30"},
        {"ja", "5月1日水曜日", "2024/05/01 11:30", "11:30"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fmt::dateLong(d, c.locale, "Europe/Paris"), c.dateLong) << c.locale;
        EXPECT_EQ(Fmt::dateMedium(d, c.locale, "Europe/Paris"), c.dateMedium) << c.locale;
        EXPECT_EQ(Fmt::time(d, c.locale, "Europe/Paris"), c.time) << c.locale;
        // One clock on one screen: the time alone reads as it does after the date.
        EXPECT_TRUE(c.dateMedium.ends_with(c.time)) << c.locale;
    }
    // The hours follow the locale's clock, 12 or 24 hours.
    EXPECT_EQ(Fmt::time(dateFromMs(1714575600000), "en_US", "UTC"), "3:00\u202FPM");
    // Both instants are 15:00 UTC: en_US gives 3:00 PM and en_GB 15:00, so the region decides the
    // clock even when the language is the same.
    EXPECT_EQ(Fmt::time(dateFromMs(1714575600000), "en_GB", "UTC"), "15:00");
}

// Both texts drop what is left over instead of rounding: 3723000 ms is 1 h 2 min 3 s, shown as
// 1:02:03 and as 1h 2m. A negative time stops at 0:00 on the clock but keeps its sign as a
// duration.
TEST(Fmt, ClockAndDuration) {
    struct Case {
        int64_t ms;
        std::string clock, duration;
    };
    std::vector<Case> cases = {
        {0, "0:00", "0s"},
        {999, "0:00", "0s"},
        {65000, "1:05", "1m"},
        {59999, "0:59", "59s"},
        {60000, "1:00", "1m"},
        {3599999, "59:59", "59m"},
        {3600000, "1:00:00", "1h 0m"},
        {3660000, "1:01:00", "1h 1m"},
        {3723000, "1:02:03", "1h 2m"},
        {7200000, "2:00:00", "2h 0m"},
        {-5000, "0:00", "-5s"},
        {360000000000, "100000:00:00", "100000h 0m"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Fmt::clock(c.ms), c.clock) << c.ms;
        EXPECT_EQ(Fmt::duration(c.ms), c.duration) << c.ms;
    }
}

TEST(AppConfig, VersionBuildAndLinks) {
    // An absent build text gives 1, and so does one with no leading integer or one too large for
    // 64 bits. A sign is accepted once, so +7 is 7 while +-1 falls back to 1.
    EXPECT_EQ(AppConfig::buildFrom(std::nullopt), 1);
    for (auto [text, want] : std::vector<std::pair<std::string, int64_t>>{
             {"12", 12}, {"1.2", 1}, {"+7", 7}, {"-3", -3}, {"abc", 1}, {"", 1}, {"+-1", 1}, {"99999999999999999999", 1}})
        EXPECT_EQ(AppConfig::buildFrom(text), want) << text;
    EXPECT_EQ(AppConfig::versionFrom(std::nullopt), "1.0.0");
    EXPECT_EQ(AppConfig::version(), QUORILO_APP_VERSION);  // the project's version
    EXPECT_GE(AppConfig::build(), 1);
    EXPECT_EQ(AppConfig::privacyURL(), "https://quorilo.app/privacy");
    EXPECT_EQ(AppConfig::termsURL(), "https://quorilo.app/terms");
    EXPECT_EQ(AppConfig::supportURL(), "https://quorilo.app/");
}
