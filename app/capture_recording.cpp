/*
 * Puts the capture controller behind the RecordingControl interface and is at the same time the
 * host the controller calls back. Commands and state queries go down to controller_, whose change
 * signals are passed on as this object's own. The host calls come back up and are handed to the
 * transcriber, the router, the notifier and the main window.
 */
#include "app/capture_recording.h"

#include <QTimer>

#include <iostream>

#include "app/mac_app.h"
#include "app/recording_control.h"
#include "app/router.h"
#include "app/services.h"
#include "capture/capture_controller.h"
#include "capture/mac_prefs.h"
#include "capture/notifier.h"
#include "library/library.h"
#include "library/paths.h"
#include "transcription/activity_assertion.h"
#include "transcription/transcriber.h"

namespace quorilo::app {

namespace {

// CaptureHost is a private base: only the class itself can pass *this on as the host, so holders
// of a RecordingControl cannot reach the host calls.
class CaptureRecording final : public RecordingControl, private capture::CaptureHost {
public:
    explicit CaptureRecording(Services& services) : services_(services) {
        // includeMic is a function, not a value, so the controller reads the setting as it stands
        // at each call. The activity is passed by address and has to outlive the controller.
        capture::CaptureController::Services parts{
            .pulse = services.pulse(),
            .library = services.library(),
            .prefs = services.prefs(),
            .includeMic = [&macPrefs = services.macPrefs()] { return macPrefs.includeMic(); },
            .live = &services.live(),
            .activity = &activity_,
            .host = *this,
            .dataRoot = services.paths().root(),
            .importer = &services.importer(),
        };
        controller_ = std::make_unique<capture::CaptureController>(capture::CaptureController::standardParts(parts));
        // Signals are connected to signals, so listeners attach to RecordingControl and need not
        // know the controller.
        connect(controller_.get(), &capture::CaptureController::sourceChanged, this, &RecordingControl::sourceChanged);
        connect(controller_.get(), &capture::CaptureController::startedAtChanged, this,
                &RecordingControl::startedAtChanged);
        connect(controller_.get(), &capture::CaptureController::savingChanged, this, &RecordingControl::savingChanged);
        connect(controller_.get(), &capture::CaptureController::lastErrorChanged, this,
                &RecordingControl::lastErrorChanged);
        // After the launch: the recovered notes need the whole program in place.
        QTimer::singleShot(0, controller_.get(), [c = controller_.get()] { c->recoverLeftovers(); });
    }

    // Nothing is cached here: each query reads the controller, so a listener woken by a forwarded
    // signal sees its present state.
    std::optional<capture::CaptureSource> source() const override { return controller_->source(); }
    std::optional<capture::Date> startedAt() const override { return controller_->startedAt(); }
    bool isSaving() const override { return controller_->isSaving(); }
    std::optional<std::string> lastError() const override { return controller_->lastError(); }

    void start(const capture::CaptureSource& source, std::function<void()> done) override {
        controller_->start(source, std::move(done));
    }
    // The two callbacks serve different moments: MacApp::stopRecording shows the note from saved,
    // as soon as it is in the library, while AppDelegate quits from done.
    void stop(std::function<void(std::optional<int64_t>)> done, std::function<void(int64_t)> saved) override {
        controller_->stop(std::move(done), std::move(saved));
    }
    void discard() override { controller_->discard(); }
    void cancelRecovery() override { controller_->cancelRecovery(); }

private:
    // Where the recording reaches the program.
    void enqueue(int64_t noteId) override { services_.transcriber().enqueue(noteId); }
    void toast(const std::string& text) override { services_.router().toast(text); }
    void select(int64_t noteId) override { services_.router().setSelected(noteId); }
    void showMainWindow() override { MacApp::showMainWindow(); }
    // Not the callback of the same name that stop takes: this is the host call, and it posts the
    // notice.
    void saved(int64_t noteId, const std::string& title, bool transcribing) override {
        capture::Notifier::saved(noteId, title, transcribing, services_.notifications());
    }
    void log(const std::string& line) override { std::cerr << line << std::endl; }

    Services& services_;
    // Declared before controller_ so that it is destroyed after it: members go in reverse order,
    // and the controller was given its address.
    transcription::LogindActivityAssertion activity_;
    std::unique_ptr<capture::CaptureController> controller_;
};

}  // namespace

// The class is local to this unit, so callers get it only here and only as a RecordingControl. It
// keeps a reference to services, which must outlive it.
std::unique_ptr<RecordingControl> makeRecordingControl(Services& services) {
    return std::make_unique<CaptureRecording>(services);
}

}  // namespace quorilo::app
