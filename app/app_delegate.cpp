/*
 * Hooks the services to one another at launch and decides what follows a detected meeting, an
 * answered notice or a request to quit. applicationDidFinishLaunching installs the callbacks that
 * lead to onMeetingStart, onMeetingEnd and didReceive, and the destructor takes them out again.
 * requestQuit stands in front of applicationShouldTerminate: quit_ runs at once when nothing is
 * recorded or saved, otherwise from the callback that reports the end of the save.
 */
#include "app/app_delegate.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "app/mac_app.h"
#include "app/recording_control.h"
#include "app/router.h"
#include "app/services.h"
#include "capture/mac_prefs.h"
#include "capture/meeting_detector.h"
#include "capture/notifier.h"
#include "transcription/live_transcriber.h"
#include "transcription/speech_models.h"
#include "transcription/transcriber.h"

namespace quorilo::app {

AppDelegate::AppDelegate(Services& services, std::function<void()> quit, QObject* parent)
    : QObject(parent), s_(services), quit_(std::move(quit)) {}

AppDelegate::~AppDelegate() {
    // The services are only referenced and live on after this object, so callbacks left in them
    // would reach a destroyed delegate. qApp is null once the application object is gone.
    if (qApp) qApp->removeEventFilter(this);
    s_.detector().onStart = nullptr;
    s_.detector().onEnd = nullptr;
    s_.notifications().setResponseHandler(nullptr);
}

void AppDelegate::applicationDidFinishLaunching() {
    s_.speechModels().pruneUnusable();
    s_.startNetworkMonitor();
    s_.transcriber().pump();
    s_.speechModels().requeueWaiting();
    // The response handler and both detector callbacks are set before the detector starts below,
    // so a meeting found straight away is already handled.
    capture::Notifier::setup([this](const capture::NotificationResponse& r) { didReceive(r); }, s_.notifications());
    s_.detector().onStart = [this](const capture::Meeting& m) { onMeetingStart(m); };
    s_.detector().onEnd = [this](const capture::Meeting& m) { onMeetingEnd(m); };
    if (s_.macPrefs().detectMeetings()) s_.detector().start();
    else s_.detector().stop();
    s_.macPrefs().applyDockPolicy = [] { MacApp::applyDockPolicy(); };
    // Window closes and activations, for the taskbar-icon rule.
    if (qApp) qApp->installEventFilter(this);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget && widget->isWindow()) {
        if (event->type() == QEvent::Close || event->type() == QEvent::Hide) scheduleDockPolicy();
        else if (event->type() == QEvent::WindowActivate && widget->objectName() == QLatin1String(MacApp::kMainWindowId))
            MacApp::applyDockPolicy();
    }
    // The base class returns false, so the filter only watches and the event still reaches its
    // widget.
    return QObject::eventFilter(watched, event);
}

void AppDelegate::scheduleDockPolicy() {
    // Not inside the close itself: the window is only gone a turn later.
    if (dockPolicyScheduled_) return;
    dockPolicyScheduled_ = true;
    // The flag merges requests: a Close and the Hide that follows it in the same turn cost one
    // evaluation. It is cleared before the rule runs, so a later close can schedule the next one.
    QTimer::singleShot(0, this, [this] {
        dockPolicyScheduled_ = false;
        MacApp::applyDockPolicy();
    });
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) MacApp::showMainWindow();
    return true;
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    RecordingControl& rec = s_.recording();
    if (!rec.isRecording() && !rec.isSaving()) return TerminateReply::now;
    // The save waits for the live transcript's closing, not for a read of the whole recording.
    s_.live().quitting();
    if (rec.isRecording()) {
        // The note id is ignored: quit_ runs even when stop hands back none, so a recording
        // without a note does not keep the program alive.
        rec.stop([this](std::optional<int64_t>) { quit_(); });
    } else {
        // Already saving (a stop from elsewhere): quit once the save is done.
        auto* watch = new QObject(this);
        // The connection hangs on watch, so deleting watch ends the listening. deleteLater is used
        // because the slot is still running in that object's context. The signal may also report
        // that a save began, hence the check.
        connect(&rec, &RecordingControl::savingChanged, watch, [this, &rec, watch] {
            if (rec.isSaving()) return;
            watch->deleteLater();
            quit_();
        });
    }
    return TerminateReply::later;
}

void AppDelegate::applicationWillTerminate() {
    // main calls this after the event loop has returned. requestQuit ends the loop only once the
    // recording has been stopped, so one still running here did not go through that path.
    if (s_.recording().isRecording()) s_.recording().discard();
}

void AppDelegate::requestQuit() {
    if (quitPending_) return;
    // Set before quitBegun goes out, so a slot that asks to quit again returns at once. It is not
    // reset. The signal is emitted before applicationShouldTerminate because the stop in there
    // changes the state the signal reports.
    quitPending_ = true;
    emit quitBegun(s_.recording().isRecording() || s_.recording().isSaving());
    if (applicationShouldTerminate() == TerminateReply::now) quit_();
}

void AppDelegate::onMeetingStart(const capture::Meeting& meeting) {
    RecordingControl& rec = s_.recording();
    if (rec.isRecording()) return;
    if (!s_.macPrefs().autoRecord()) {
        capture::Notifier::meeting(meeting, s_.notifications());
        return;
    }
    // The callback checks isRecording so that a start that came to nothing posts no notice. The
    // meeting is copied, as the caller's reference may be gone by then.
    rec.start(capture::CaptureSource::meetingOf(meeting), [this, meeting] {
        if (s_.recording().isRecording()) capture::Notifier::autoStarted(meeting, s_.notifications());
    });
}

void AppDelegate::onMeetingEnd(const capture::Meeting& meeting) {
    capture::Notifier::removeMeeting(s_.notifications());
    if (!s_.macPrefs().autoStop()) return;
    const auto source = s_.recording().source();
    if (!source || source->kind() != capture::CaptureSource::Kind::meeting) return;
    // Only a recording made from a meeting of the same family stops; a microphone recording goes
    // on. Passing false leaves the selection and the main window alone.
    if (source->meeting() && source->meeting()->family == meeting.family) MacApp::stopRecording(false);
}

void AppDelegate::didReceive(const capture::NotificationResponse& response) {
    const QVariant note = response.userInfo.value(capture::Notifier::kNoteKey);
    const QVariant family = response.userInfo.value(capture::Notifier::kFamilyKey);
    // The id may sit in the QVariant under several integer types; a string or a missing value
    // counts as no note. A note wins over a family when both are there.
    const bool hasNote = note.isValid() && (note.typeId() == QMetaType::LongLong || note.typeId() == QMetaType::Int ||
                                            note.typeId() == QMetaType::Long);
    if (hasNote) {
        s_.router().setSelected(note.toLongLong());
        MacApp::showMainWindow();
        return;
    }
    const bool hasFamily = family.isValid() && family.typeId() == QMetaType::QString;
    if (!hasFamily) return;
    if (response.actionId != QLatin1String(capture::Notifier::kRecordAction) &&
        response.actionId != QLatin1String(capture::NotificationCenter::kDefaultAction))
        return;
    // Records the meeting the detector sees now; the family in the notice only marks it as one
    // about a meeting. If none is current, nothing starts.
    if (const auto& current = s_.detector().meeting()) MacApp::record(capture::CaptureSource::meetingOf(*current));
}

}  // namespace quorilo::app
