// Until the capture controller is wired in, a start reports that no recording
// can be made, the way a failed start is reported.
#include "app/unavailable_recording.h"

#include "app/recording_control.h"
#include "library/localization.h"

namespace quorilo::app {

namespace {

class UnavailableRecording final : public RecordingControl {
public:
    std::optional<capture::CaptureSource> source() const override { return std::nullopt; }
    std::optional<capture::Date> startedAt() const override { return std::nullopt; }
    bool isSaving() const override { return false; }
    std::optional<std::string> lastError() const override { return error_; }
    void start(const capture::CaptureSource&, std::function<void()> done) override {
        std::optional<std::string> error = library::L::raw("mac_err_no_mic");
        if (error != error_) {
            error_ = std::move(error);
            emit lastErrorChanged();
        }
        if (done) done();
    }
    void stop(std::function<void(std::optional<int64_t>)> done) override {
        if (done) done(std::nullopt);
    }
    void discard() override {}

private:
    std::optional<std::string> error_;
};

}  // namespace

std::unique_ptr<RecordingControl> makeRecordingControl(Services&) { return std::make_unique<UnavailableRecording>(); }

}  // namespace quorilo::app
