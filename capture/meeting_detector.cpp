/*
 * Turns repeated readings of the process list into the start and end of a call. The timer drives
 * poll(), which asks for the list, and evaluate() judges each answer that is still current. A
 * token numbers the reads, so that answers overtaken by a stop or a newer read are dropped.
 * setMeeting() signals before onStart or onEnd runs, so directly connected observers have already
 * acted by then.
 */
#include "capture/meeting_detector.h"

#include <unistd.h>

#include <QPointer>

#include "capture/audio_process_list.h"

namespace quorilo::capture {

MeetingDetector::MeetingDetector(AudioProcessSource& processes, std::unique_ptr<PollTimer> timer, int32_t ownPid,
                                 Now now, QObject* parent)
    : QObject(parent), processes_(processes), timer_(std::move(timer)), ownPid_(ownPid), now_(std::move(now)) {}

MeetingDetector::~MeetingDetector() = default;

MeetingDetector& MeetingDetector::shared() {
    static auto* detector = new MeetingDetector(AudioProcessList::shared(), std::make_unique<QtPollTimer>(),
                                                static_cast<int32_t>(::getpid()));
    return *detector;
}

void MeetingDetector::start() {
    if (watching_) return;
    // Set before the first poll, because an answer is judged only while this is true.
    watching_ = true;
    timer_->start(kInterval, [this] { poll(); });
    poll();
}

void MeetingDetector::stop() {
    if (watching_) timer_->stop();
    watching_ = false;
    if (meeting_) {
        Meeting ended = *meeting_;
        setMeeting(std::nullopt);
        if (onEnd) onEnd(ended);
    }
    seen_ = 0;
    missed_ = 0;
    candidate_.reset();
    // Makes the answer to a read still under way stale, so it cannot revive a call after the stop.
    ++pollToken_;
    pending_ = false;
}

void MeetingDetector::setMeeting(std::optional<Meeting> value) {
    if (value == meeting_) return;
    meeting_ = std::move(value);
    emit meetingChanged();
}

void MeetingDetector::poll() {
    // One read at a time; a read the server never answered is given up after a while.
    const auto now = std::chrono::steady_clock::now();
    // At one poll every 2 s, the next two normally return here while a read hangs; one at least 6
    // s after it began replaces it.
    if (pending_ && now - pendingSince_ < kStalledRead) return;
    const uint64_t token = ++pollToken_;
    pending_ = true;
    pendingSince_ = now;
    QPointer<MeetingDetector> self(this);
    processes_.processesAsync([self, token](std::vector<AudioProcess> list) {
        if (!self || token != self->pollToken_) return;  // a stop or a newer read came first
        self->pending_ = false;
        if (self->watching_) self->evaluate(list);
    });
}

void MeetingDetector::evaluate(const std::vector<AudioProcess>& list) {

    std::optional<MeetingApp> hit;
    for (const AudioProcess& p : list) {
        if (!p.isRunningInput || p.pid == ownPid_) continue;
        if ((hit = family(p.bundleID))) break;
    }

    if (hit) {
        missed_ = 0;
        if (meeting_ && meeting_->family == hit->prefix) return;
        if (candidate_ && candidate_->family == hit->prefix) {
            ++seen_;
            // The second sighting in a row makes this 2 and starts the call. While a call is on,
            // another application's sightings neither replace it nor count as misses.
            if (seen_ <= 1 || meeting_) return;
            Meeting started{std::string(hit->name), std::string(hit->prefix), now_()};
            setMeeting(started);
            if (onStart) onStart(started);
            return;
        }
        candidate_ = Candidate{std::string(hit->prefix), std::string(hit->name)};
        seen_ = 1;
        return;
    }

    seen_ = 0;
    candidate_.reset();
    if (!meeting_) return;
    // Misses 1 to 3 keep the call; the fourth, about 6 s after the first, ends it. A sighting in
    // between starts the count again.
    if (++missed_ < 4) return;
    Meeting ended = *meeting_;
    setMeeting(std::nullopt);
    missed_ = 0;
    if (onEnd) onEnd(ended);
}

std::vector<uint32_t> MeetingDetector::processObjects(std::string_view family, const std::vector<AudioProcess>& list) {
    std::vector<uint32_t> ids;
    for (const AudioProcess& p : list) {
        if (std::string_view(p.bundleID).starts_with(family)) ids.push_back(p.objectID);
    }
    return ids;
}

std::vector<uint32_t> MeetingDetector::processObjects(std::string_view family) {
    return processObjects(family, AudioProcessList::shared().processes());
}

}  // namespace quorilo::capture
