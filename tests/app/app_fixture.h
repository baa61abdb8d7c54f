#pragma once
// The application's services over a scratch folder, with a recording session
// the test drives by hand, a process list and poll timer of its own, and a
// notification server on a private bus. Widgets run on the offscreen platform.
#include <QDBusConnection>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/recording_control.h"
#include "app/services.h"
#include "capture/fake_process_source.h"
#include "support/fake_notification_server.h"
#include "support/private_bus.h"
#include "support/test_env.h"

namespace quorilo::app::test {

// Makes the QApplication every widget test needs (offscreen), once per process.
void widgetApp();

// A recording session whose start and save complete when the test says so.
class FakeRecording final : public RecordingControl {
public:
    std::optional<capture::CaptureSource> source() const override { return source_; }
    std::optional<capture::Date> startedAt() const override { return startedAt_; }
    bool isSaving() const override { return saving_; }
    std::optional<std::string> lastError() const override { return error_; }
    void start(const capture::CaptureSource& source, std::function<void()> done) override;
    void stop(std::function<void(std::optional<int64_t>)> done = {},
              std::function<void(int64_t)> saved = {}) override;
    void discard() override;

    // The next start fails with this text (as the controller reports it).
    std::optional<std::string> failNextStart;
    // Starts complete at once unless held; a held start completes at releaseStart().
    bool holdStart = false;
    void releaseStart();
    // The note of the last stop is in the library: its id goes to the stopper's `saved`.
    void noteSaved(int64_t noteId);
    // Ends the save the last stop began: the note id (or none) goes to the stopper
    // (to its `saved` first, unless noteSaved() told it already).
    void finishSave(std::optional<int64_t> noteId);

    // Sets the state directly, as a recording that is already running.
    void setRecording(capture::CaptureSource source, capture::Date startedAt);
    void setSaving(bool saving);
    void setError(std::optional<std::string> error);

    std::vector<capture::CaptureSource> starts;
    int stops = 0;
    int discards = 0;

private:
    std::optional<capture::CaptureSource> source_;
    std::optional<capture::Date> startedAt_;
    bool saving_ = false;
    std::optional<std::string> error_;
    std::function<void()> pendingStart_;
    std::function<void(std::optional<int64_t>)> pendingSave_;
    std::function<void(int64_t)> pendingSaved_;
};

class AppFixture {
public:
    // With `realRecording`, the program's own capture controller on the sound
    // server of PULSE_SERVER stands behind services().recording() (recording()
    // is then not to be used).
    explicit AppFixture(bool realRecording = false);
    ~AppFixture();

    bool hasBus() const { return server_ != nullptr; }
    Services& services() { return *services_; }
    FakeRecording& recording() { return *recording_; }
    capture::test::FakeProcessSource& processes() { return processes_; }
    // One poll of the meeting detector.
    void poll();
    // Confirms a call of `bundle` (two polls that see it take input).
    void confirmCall(const std::string& bundle, int32_t pid = 4242);
    // Ends the call (four polls without it).
    void endCall();
    quorilo::test::FakeNotificationServer* server() { return server_.get(); }
    // A note in the library, newest last by creation date.
    int64_t addNote(const std::string& title, int64_t createdAtSeconds, bool pinned = false);

    quorilo::test::ScratchDir dir;

private:
    quorilo::test::PrivateBus bus_;
    std::unique_ptr<quorilo::test::FakeNotificationServer> server_;
    capture::test::FakeProcessSource processes_;
    capture::test::ManualTimer::State timer_;
    FakeRecording* recording_ = nullptr;
    std::unique_ptr<Services> services_;
    QString connection_;
};

}  // namespace quorilo::app::test
