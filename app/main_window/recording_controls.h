#pragma once
// The recording as the main window sees it: whether one runs, and the commands
// that start and stop one (they return at once; the work runs elsewhere).
#include <QObject>

#include "capture/capture_source.h"

namespace quorilo::app {

class RecordingControls : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RecordingControls() override = default;

    virtual bool isRecording() const = 0;
    virtual void record(const capture::CaptureSource& source) = 0;
    // Stops and saves; with `open` the new note is selected and the window fronted.
    virtual void stopRecording(bool open) = 0;

signals:
    void isRecordingChanged();
};

}  // namespace quorilo::app
