#pragma once
// While a call is detected, holds the output's latency low (SinkLatencyHold), so
// that a recording of the call, started automatically or from its notice, loses
// no more than one sink block of what the call's application is already playing.
// Without it, audio that a large-buffered client had the sink render ahead
// before the recording started never reaches the recording. Main thread.
#include <QObject>

#include "capture/sink_latency_hold.h"

namespace quorilo::capture {

class MeetingDetector;

class MeetingLatencyHold : public QObject {
    Q_OBJECT

public:
    MeetingLatencyHold(MeetingDetector& detector, audio::PulseContext& context, QObject* parent = nullptr);

    // The request stands at the server now (for tests).
    bool inPlace() const { return hold_.inPlace(); }

private:
    void follow();

    MeetingDetector& detector_;
    SinkLatencyHold hold_;
    bool holding_ = false;
};

}  // namespace quorilo::capture
