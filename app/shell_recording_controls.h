#pragma once
// The main window's view of the recording, over the program's recording
// session and the MacApp commands.
#include "app/main_window/recording_controls.h"

namespace quorilo::app {

class RecordingControl;

class ShellRecordingControls final : public RecordingControls {
    Q_OBJECT
public:
    explicit ShellRecordingControls(RecordingControl& recording, QObject* parent = nullptr);

    bool isRecording() const override;
    void record(const capture::CaptureSource& source) override;
    void stopRecording(bool open) override;

private:
    RecordingControl& rec_;
};

}  // namespace quorilo::app
