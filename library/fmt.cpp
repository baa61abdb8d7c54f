/*
 * Formats dates through ICU for a given language and time zone, and lengths of time with plain
 * arithmetic. Dates built from a skeleton go through fromTemplate, which gets the locale's pattern
 * from a cache shared by all threads; dateMedium uses ICU's ready-made styles instead. The
 * overloads without a locale use the app's current language code. When ICU cannot make a formatter
 * the result is an empty string, not an exception.
 */
#include "library/fmt.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <unicode/brkiter.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "library/localization.h"

namespace quorilo::library {

namespace {

icu::Locale localeOf(const std::string& code) { return icu::Locale::createCanonical(code.c_str()); }

// An empty zone leaves the formatter on ICU's default zone. adoptTimeZone takes ownership of the
// new object, so it must not be deleted here. ICU answers an unknown id with a zone that behaves
// like GMT rather than with null.
void applyZone(icu::DateFormat& f, const std::string& zone) {
    if (!zone.empty()) f.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone)));
}

// UDate is also milliseconds since 1970, held as a double, so only the type changes.
UDate udate(Date d) { return static_cast<UDate>(msSince1970(d)); }

// The locale's pattern for a skeleton. Making ICU's pattern generator loads the
// locale's whole calendar data (milliseconds), so each pattern is worked out once:
// a note list or a note's header formats many dates with the same few skeletons.
std::optional<icu::UnicodeString> bestPattern(const icu::Locale& loc, const std::string& skeleton) {
    static std::mutex lock;
    static std::map<std::pair<std::string, std::string>, icu::UnicodeString> known;
    const auto key = std::make_pair(std::string(loc.getName()), skeleton);
    // The lock is held while the generator is made, so threads asking for the same pattern at once
    // load the calendar data once. The pattern is returned by value, so no caller reads the map
    // outside the lock.
    std::lock_guard g(lock);
    if (auto it = known.find(key); it != known.end()) return it->second;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> gen(icu::DateTimePatternGenerator::createInstance(loc, status));
    // Failures are not cached, so the next call tries again.
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString pattern = gen->getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
    if (U_FAILURE(status)) return std::nullopt;
    return known.emplace(key, pattern).first->second;
}

std::string fromTemplate(Date d, const std::string& skeleton, const std::string& locale, const std::string& zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = localeOf(locale);
    const std::optional<icu::UnicodeString> pattern = bestPattern(loc, skeleton);
    if (!pattern) return {};
    icu::SimpleDateFormat f(*pattern, loc, status);
    if (U_FAILURE(status)) return {};
    applyZone(f, zone);
    icu::UnicodeString out;
    f.format(udate(d), out);
    std::string s;
    return out.toUTF8String(s);
}

}  // namespace

std::string Fmt::withTemplate(Date d, const std::string& skeleton, const std::string& locale,
                              const std::string& timeZone) {
    return fromTemplate(d, skeleton, locale, timeZone);
}

// Some languages write weekdays in lower case, so the first letter is raised: French "mercredi 1
// mai" becomes "Mercredi 1 mai". The skeleton names the fields, and the locale decides their order
// and punctuation.
std::string Fmt::dateLong(Date d, const std::string& locale, const std::string& zone) {
    std::string text = fromTemplate(d, "EEEEdMMMM", locale, zone);
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    // Empty text must leave here: next() would return DONE, which is -1, and not a usable length.
    if (s.isEmpty()) return text;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(localeOf(locale), status));
    // One UTF-16 unit is the fallback when there is no break iterator. With one, first covers a
    // whole user-visible character, so a letter and its combining accent are not parted.
    int32_t first = 1;
    if (U_SUCCESS(status)) {
        it->setText(s);
        it->first();
        first = it->next();
    }
    icu::UnicodeString head = s.tempSubString(0, first);
    // The locale matters: Turkish raises "i" to a dotted capital. head may change length, so the
    // rest is cut from s, where first still fits.
    head.toUpper(localeOf(locale));
    icu::UnicodeString result = head + s.tempSubString(first);
    std::string out;
    return result.toUTF8String(out);
}

std::string Fmt::dateMedium(Date d, const std::string& locale, const std::string& zone) {
    std::unique_ptr<icu::DateFormat> f(
        icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, localeOf(locale)));
    // ICU returns null when it cannot make the formatter.
    if (!f) return {};
    applyZone(*f, zone);
    icu::UnicodeString out;
    f->format(udate(d), out);
    std::string s;
    return out.toUTF8String(s);
}

std::string Fmt::time(Date d, const std::string& locale, const std::string& zone) {
    // "j": the locale's own hour cycle, as in dateMedium's time, so that a list
    // and a header on one screen read the same clock.
    return fromTemplate(d, "jmm", locale, zone);
}

std::string Fmt::dateLong(Date d) { return dateLong(d, L::languageCode()); }
std::string Fmt::dateMedium(Date d) { return dateMedium(d, L::languageCode()); }
std::string Fmt::time(Date d) { return time(d, L::languageCode()); }

// Fractions of a second are cut off and negative input shows as 0:00. Hours appear from 3600000 ms
// on: 3599999 gives "59:59" and 3725000 gives "1:02:05".
std::string Fmt::clock(int64_t ms) {
    int64_t s = ms < 0 ? 0 : ms / 1000;
    char buf[48];
    if (ms >= 3600000)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return buf;
}

// Each form drops what is below its smallest unit: 59999 gives "59s", 60000 gives "1m", 3599999
// gives "59m" and 5400000 gives "1h 30m".
std::string Fmt::duration(int64_t ms) {
    int64_t b = ms / 1000;
    if (ms < 60000) return std::to_string(b) + "s";
    if (ms < 3600000) return std::to_string(b / 60) + "m";
    return std::to_string(b / 3600) + "h " + std::to_string(b % 3600 / 60) + "m";
}

}  // namespace quorilo::library
