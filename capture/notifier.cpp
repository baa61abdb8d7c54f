/*
 * Turns the program's events into notices for the center, with localized texts and the data the
 * response handler needs to act on an answer. setup() has to run before the first call notice,
 * because the center looks up the category when it sends.
 */
#include "capture/notifier.h"

#include "library/localization.h"

namespace quorilo::capture::Notifier {

namespace {

using library::L;

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void setup(std::function<void(const NotificationResponse&)> handler, NotificationCenter& center) {
    center.setResponseHandler(std::move(handler));
    center.setCategories({
        {kMeetingCategory, {{kRecordAction, q(L::raw("mac_record_call"))}}},
        {kSavedCategory, {}},
    });
}

void saved(int64_t id, const std::string& title, bool transcribing, NotificationCenter& center) {
    NotificationContent content;
    content.title = q(L::raw("mac_saved"));
    content.body = q(transcribing ? L::format("mac_saved_transcribing", {title}) : title);
    content.categoryId = kSavedCategory;
    // The explicit qint64 fixes the type stored in the variant, whichever integer type int64_t is
    // on the platform.
    content.userInfo.insert(kNoteKey, QVariant::fromValue<qint64>(id));
    // Each note has its own request id, such as saved_42 for note 42, so notices of different
    // notes do not replace each other.
    center.add(QString::fromLatin1(kSavedRequestPrefix) + QString::number(id), content);
}

void meeting(const Meeting& meeting, NotificationCenter& center) {
    NotificationContent content;
    content.title = q(L::format("mac_call_detected", {meeting.app}));
    content.body = q(L::raw("mac_call_detected_body"));
    content.categoryId = kMeetingCategory;
    content.userInfo.insert(kFamilyKey, q(meeting.family));
    content.userInfo.insert(kAppKey, q(meeting.app));
    center.add(kMeetingRequest, content);
}

void autoStarted(const Meeting& meeting, NotificationCenter& center) {
    NotificationContent content;
    content.title = q(L::format("mac_recording_call", {meeting.app}));
    content.body = q(L::raw("mac_recording_call_body"));
    // With no category or user info, this notice offers no record action.
    center.add(kMeetingRequest, content);
}

void removeMeeting(NotificationCenter& center) { center.removeDelivered({kMeetingRequest}); }

}  // namespace quorilo::capture::Notifier
