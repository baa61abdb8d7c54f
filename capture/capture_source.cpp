/*
 * Picks a recording's title by its kind; the meeting branch reads the optional unchecked, because
 * the constructor is private and meetingOf(), the factory for that kind, always fills it in.
 */
#include "capture/capture_source.h"

#include "capture/recorder.h"
#include "library/localization.h"

namespace quorilo::capture {

std::string CaptureSource::title(Date now, const std::function<std::string(Date)>& defaultTitle) const {
    using library::L;
    switch (kind_) {
        case Kind::meeting: return L::format("mac_meeting_title", {meeting_->app, defaultTitle(meeting_->since)});
        case Kind::mic: return defaultTitle(now);
        case Kind::system: return L::format("mac_system_title", {defaultTitle(now)});
    }
    return defaultTitle(now);
}

std::string CaptureSource::title(Date now) const {
    return title(now, [](Date d) { return Recorder::defaultTitle(d); });
}

}  // namespace quorilo::capture
