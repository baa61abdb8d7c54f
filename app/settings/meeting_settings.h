#pragma once
// The meetings pane: meeting detection, automatic recording and stopping, the
// microphone in system-audio recordings, and the call the detector sees now.
#include <QWidget>

#include "app/settings/settings_context.h"

class QCheckBox;
class QLabel;

namespace quorilo::app {

class MeetingSettings : public QWidget {
    Q_OBJECT
public:
    MeetingSettings(const SettingsContext& context, QWidget* parent = nullptr);

private:
    void showMeeting();
    void enableDetectedOnly();

    const SettingsContext& c_;
    QCheckBox* autoRecord_;
    QCheckBox* autoStop_;
    QLabel* callLine_;
};

}  // namespace quorilo::app
