#pragma once
// Watches the applications that take microphone input for a meeting application
// and reports when a call starts (two polls in a row see it) and ends (four
// polls in a row see none). Lives on the main thread and polls every 2 s there;
// the list is read without waiting on the sound server and judged on arrival.
#include <QObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_process.h"
#include "capture/meeting.h"
#include "capture/meeting_apps.h"
#include "capture/poll_timer.h"

namespace quorilo::capture {

class MeetingDetector : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kInterval{2000};
    using Now = std::function<Date()>;

    // `ownPid` is this program's process id, whose streams never count.
    MeetingDetector(AudioProcessSource& processes, std::unique_ptr<PollTimer> timer, int32_t ownPid,
                    Now now = [] { return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()); },
                    QObject* parent = nullptr);
    ~MeetingDetector() override;

    // Over the sound server's list, the real timer and this process.
    static MeetingDetector& shared();

    // Starts polling: one poll at once, then one per interval. Nothing when already watching.
    void start();
    // Stops polling and ends a current call (meeting cleared first, then onEnd).
    void stop();
    bool isWatching() const { return watching_; }

    const std::optional<Meeting>& meeting() const { return meeting_; }

    // Set once by the application at launch; run on the main thread inside a poll or stop().
    std::function<void(const Meeting&)> onStart;
    std::function<void(const Meeting&)> onEnd;

    static std::optional<MeetingApp> family(std::string_view bundleID) { return MeetingApps::family(bundleID); }

    // Object ids (client indexes) of every listed process whose bundle identifier
    // begins with `family`, in list order; input flag and pid are not looked at.
    static std::vector<uint32_t> processObjects(std::string_view family, const std::vector<AudioProcess>& list);
    // Reads the list and waits for it: worker threads only.
    static std::vector<uint32_t> processObjects(std::string_view family);

signals:
    void meetingChanged();

private:
    struct Candidate {
        std::string family;
        std::string app;
    };

    static constexpr std::chrono::seconds kStalledRead{6};

    void poll();
    void evaluate(const std::vector<AudioProcess>& list);
    void setMeeting(std::optional<Meeting> value);

    AudioProcessSource& processes_;
    std::unique_ptr<PollTimer> timer_;
    int32_t ownPid_;
    Now now_;
    bool watching_ = false;
    std::optional<Meeting> meeting_;
    int64_t seen_ = 0;
    int64_t missed_ = 0;
    std::optional<Candidate> candidate_;
    uint64_t pollToken_ = 0;
    bool pending_ = false;
    std::chrono::steady_clock::time_point pendingSince_;
};

}  // namespace quorilo::capture
