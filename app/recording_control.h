#pragma once
// What the shell needs of the one recording session: its observable state and
// the three commands. The capture controller stands behind it in the program;
// tests put a fake in its place. Main thread; every change signal fires only on
// a real change; start and stop return at once and report completion later.
#include <QObject>

#include <functional>
#include <optional>
#include <string>

#include "capture/capture_source.h"

namespace quorilo::app {

class RecordingControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~RecordingControl() override = default;

    // The running recording's source; none while idle or saving.
    virtual std::optional<capture::CaptureSource> source() const = 0;
    bool isRecording() const { return source().has_value(); }
    // When the running recording started; set whenever source() is.
    virtual std::optional<capture::Date> startedAt() const = 0;
    // The recording has stopped and is being mixed and imported.
    virtual bool isSaving() const = 0;
    // The last failure in the interface language; cleared at each start.
    virtual std::optional<std::string> lastError() const = 0;

    // `done` runs on the main thread once the start has succeeded or failed.
    // Ignored (done still runs) while recording or saving.
    virtual void start(const capture::CaptureSource& source, std::function<void()> done = {}) = 0;
    // Stops and saves; `done` gets the new note's id, or none when nothing was
    // made; `saved` gets the id as soon as the note is in the library (its
    // transcript may still be on its way).
    virtual void stop(std::function<void(std::optional<int64_t>)> done = {},
                      std::function<void(int64_t)> saved = {}) = 0;
    // Drops the running recording; no note is made.
    virtual void discard() = 0;
    // Stops saving what an earlier run left behind (at quit); it is saved at the next launch.
    virtual void cancelRecovery() {}

signals:
    void sourceChanged();
    void startedAtChanged();
    void savingChanged();
    void lastErrorChanged();
};

}  // namespace quorilo::app
