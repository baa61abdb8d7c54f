/*
 * Builds a title by handing a date and a field template to the library's formatter; the short
 * overload supplies the interface language.
 */
#include "capture/recorder.h"

#include "library/fmt.h"
#include "library/localization.h"

namespace quorilo::capture::Recorder {

std::string defaultTitle(library::Date date) { return defaultTitle(date, library::L::languageCode()); }

std::string defaultTitle(library::Date date, const std::string& locale, const std::string& timeZone) {
    return library::Fmt::withTemplate(date, "EEEdMMMHHmm", locale, timeZone);
}

}  // namespace quorilo::capture::Recorder
