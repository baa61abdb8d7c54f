#pragma once
// What a recording records: a detected meeting's application, the microphone,
// or every other application's audio.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "capture/meeting.h"

namespace quorilo::capture {

class CaptureSource {
public:
    enum class Kind { meeting, mic, system };

    static CaptureSource meetingOf(Meeting meeting) { return CaptureSource(Kind::meeting, std::move(meeting)); }
    static CaptureSource mic() { return CaptureSource(Kind::mic, std::nullopt); }
    static CaptureSource system() { return CaptureSource(Kind::system, std::nullopt); }

    Kind kind() const { return kind_; }
    // The meeting of a meeting source; none for the others.
    const std::optional<Meeting>& meeting() const { return meeting_; }

    // The default title of the note the recording becomes, in the interface
    // language: a meeting names its application and the moment it was
    // confirmed; the others the moment `now`. `defaultTitle` formats a moment
    // as a new note's default title.
    std::string title(Date now, const std::function<std::string(Date)>& defaultTitle) const;
    // The same with a new note's default title (Recorder::defaultTitle).
    std::string title(Date now) const;

    friend bool operator==(const CaptureSource&, const CaptureSource&) = default;

private:
    CaptureSource(Kind kind, std::optional<Meeting> meeting) : kind_(kind), meeting_(std::move(meeting)) {}

    Kind kind_;
    std::optional<Meeting> meeting_;
};

}  // namespace quorilo::capture
