#pragma once
// The program's notices: a recording was saved, a call was detected (with a
// "record" action), a call is being recorded automatically. Texts are looked
// up in the interface language when posted. A notice that cannot be posted
// is not reported.
#include <cstdint>
#include <functional>
#include <string>

#include "capture/meeting.h"
#include "capture/notification_center.h"

namespace quorilo::capture::Notifier {

// Categories, the action and the user-info keys the response handler reads.
inline constexpr const char* kMeetingCategory = "meeting";
inline constexpr const char* kSavedCategory = "saved";
inline constexpr const char* kRecordAction = "record";
inline constexpr const char* kMeetingRequest = "meeting";
inline constexpr const char* kSavedRequestPrefix = "saved_";
inline constexpr const char* kNoteKey = "note";      // 64-bit note id
inline constexpr const char* kFamilyKey = "family";  // the meeting's bundle-id prefix
inline constexpr const char* kAppKey = "app";        // the meeting application's name

// Registers the two categories (replacing earlier ones) and the handler of the
// user's answers: a tap on a notice or its "record" action.
void setup(std::function<void(const NotificationResponse&)> handler,
           NotificationCenter& center = NotificationCenter::shared());

// A recording became note `id`; `transcribing` when it was queued for transcription.
void saved(int64_t id, const std::string& title, bool transcribing,
           NotificationCenter& center = NotificationCenter::shared());
// A call was detected and auto-record is off.
void meeting(const Meeting& meeting, NotificationCenter& center = NotificationCenter::shared());
// A detected call started recording by itself (replaces a call-detected notice).
void autoStarted(const Meeting& meeting, NotificationCenter& center = NotificationCenter::shared());
// Closes the shown call notice, when the call has ended.
void removeMeeting(NotificationCenter& center = NotificationCenter::shared());

}  // namespace quorilo::capture::Notifier
