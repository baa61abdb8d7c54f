#pragma once
// Titles of new notes.
#include <string>

#include "library/date.h"

namespace quorilo::capture::Recorder {

// The date in the interface language's own arrangement of "EEE d MMM HH:mm"
// (short weekday, day, short month, 24-hour time), e.g. "Wed 1 May 09:30".
std::string defaultTitle(library::Date date);
std::string defaultTitle(library::Date date, const std::string& locale, const std::string& timeZone = {});

}  // namespace quorilo::capture::Recorder
