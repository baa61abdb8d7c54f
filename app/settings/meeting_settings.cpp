/*
 * Builds a pane of two sections whose check boxes are bound straight to MacPrefs, so the pane
 * keeps no copy of a setting. Signals from the detector and from MacPrefs lead to two slots, which
 * read the current state again instead of taking it from the signal. The constructor also runs
 * both slots once after connecting, because the signals only tell of later changes.
 */
#include "app/settings/meeting_settings.h"

#include <QCheckBox>
#include <QLabel>

#include "app/settings/form.h"
#include "app/settings/settings_binding.h"
#include "app/settings/settings_colors.h"
#include "capture/mac_prefs.h"
#include "capture/meeting_detector.h"
#include "library/localization.h"

namespace quorilo::app {

using capture::MacPrefs;

// The pane keeps a reference to the context, not a copy, so the context has to stay alive while
// the pane is in use.
MeetingSettings::MeetingSettings(const SettingsContext& context, QWidget* parent) : QWidget(parent), c_(context) {
    setObjectName("meetings");
    auto* page = new QVBoxLayout(this);

    auto* detection = form::section(this);
    auto* detect = new QCheckBox(c_.text("mac_detect"), detection);
    detect->setObjectName("detectMeetings");
    // bindSwitch sets the box before it connects the toggled signal, so showing the stored value
    // does not write it back.
    bindSwitch(detect, c_.macPrefs, &MacPrefs::detectMeetings, &MacPrefs::setDetectMeetings,
               &MacPrefs::detectMeetingsChanged);
    callLine_ = new QLabel(detection);
    // The line will contain the name of another application. As plain text, any markup characters
    // in it are shown as they are.
    callLine_->setTextFormat(Qt::PlainText);
    callLine_->setObjectName("detectedCall");
    QPalette amber = callLine_->palette();
    amber.setColor(QPalette::WindowText, colors::amber());
    callLine_->setPalette(amber);
    detection->layout()->addWidget(detect);
    detection->layout()->addWidget(form::hint(c_.text("mac_detect_hint"), detection));
    detection->layout()->addWidget(callLine_);

    auto* recording = form::section(this);
    autoRecord_ = new QCheckBox(c_.text("mac_auto_record"), recording);
    autoRecord_->setObjectName("autoRecord");
    bindSwitch(autoRecord_, c_.macPrefs, &MacPrefs::autoRecord, &MacPrefs::setAutoRecord,
               &MacPrefs::autoRecordChanged);
    autoStop_ = new QCheckBox(c_.text("mac_auto_stop"), recording);
    autoStop_->setObjectName("autoStop");
    bindSwitch(autoStop_, c_.macPrefs, &MacPrefs::autoStop, &MacPrefs::setAutoStop, &MacPrefs::autoStopChanged);
    auto* includeMic = new QCheckBox(c_.text("mac_include_mic"), recording);
    includeMic->setObjectName("includeMic");
    bindSwitch(includeMic, c_.macPrefs, &MacPrefs::includeMic, &MacPrefs::setIncludeMic,
               &MacPrefs::includeMicChanged);
    recording->layout()->addWidget(autoRecord_);
    recording->layout()->addWidget(autoStop_);
    recording->layout()->addWidget(includeMic);
    recording->layout()->addWidget(form::hint(c_.text("mac_consent_hint"), recording));

    page->addWidget(detection);
    page->addWidget(recording);
    page->addStretch(1);

    connect(&c_.detector, &capture::MeetingDetector::meetingChanged, this, &MeetingSettings::showMeeting);
    connect(&c_.macPrefs, &MacPrefs::detectMeetingsChanged, this, &MeetingSettings::enableDetectedOnly);
    showMeeting();
    enableDetectedOnly();
}

void MeetingSettings::showMeeting() {
    const auto& meeting = c_.detector.meeting();
    // U+260E stands for the telephone symbol; the whole line is drawn in amber.
    if (meeting)
        callLine_->setText(QStringLiteral("\u260E ") +
                           QString::fromStdString(c_.localizer.format("mac_call_detected", {meeting->app})));
    // With no meeting the label keeps its last text but is hidden, and a new meeting replaces the
    // text before the label shows again.
    callLine_->setVisible(meeting.has_value());
}

void MeetingSettings::enableDetectedOnly() {
    // Disabled, not hidden: they keep showing their stored values.
    autoRecord_->setEnabled(c_.macPrefs.detectMeetings());
    autoStop_->setEnabled(c_.macPrefs.detectMeetings());
}

}  // namespace quorilo::app
