/*
 * Engages the latency hold while the detector has a meeting and releases it when the meeting is
 * cleared.
 */
#include "capture/meeting_latency_hold.h"

#include "capture/meeting_detector.h"

namespace quorilo::capture {

MeetingLatencyHold::MeetingLatencyHold(MeetingDetector& detector, audio::PulseContext& context, QObject* parent)
    : QObject(parent), detector_(detector), hold_(context) {
    connect(&detector_, &MeetingDetector::meetingChanged, this, &MeetingLatencyHold::follow);
    // A call detected before this object existed sends no further signal, so the current state is
    // taken up here.
    follow();
}

void MeetingLatencyHold::follow() {
    const bool meeting = detector_.meeting().has_value();
    if (meeting == holding_) return;
    holding_ = meeting;
    if (meeting)
        hold_.engage();
    else
        hold_.release();
}

}  // namespace quorilo::capture
