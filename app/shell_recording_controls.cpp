/*
 * Passes recording calls on: the state is read from the RecordingControl, while starting and
 * stopping go to MacApp.
 */
#include "app/shell_recording_controls.h"

#include "app/mac_app.h"
#include "app/recording_control.h"

namespace quorilo::app {

ShellRecordingControls::ShellRecordingControls(RecordingControl& recording, QObject* parent)
    : RecordingControls(parent), rec_(recording) {
    // A change of source is passed straight on, whether or not isRecording() now differs.
    connect(&rec_, &RecordingControl::sourceChanged, this, &RecordingControls::isRecordingChanged);
}

bool ShellRecordingControls::isRecording() const { return rec_.isRecording(); }

void ShellRecordingControls::record(const capture::CaptureSource& source) { MacApp::record(source); }

void ShellRecordingControls::stopRecording(bool open) { MacApp::stopRecording(open); }

}  // namespace quorilo::app
