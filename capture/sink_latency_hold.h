#pragma once
// Keeps the default output from rendering far ahead of what is heard. A monitor
// stream receives only audio that its sink renders after the stream is attached,
// and a client with a large buffer (paplay's default asks for about 2 s) lets the
// sink render that much at once, so a recorder that attaches a moment late loses
// it. The hold is a corked record stream on the sink's monitor that asks for
// kLatency: while it stands the sink renders at most about one such block ahead.
// It moves no audio.
//
// It follows the default output: when the default changes (a headset plugged
// in) or the held sink goes away, the old sink is let go and the new default is
// held. Never blocks: opened and closed on the sound-server thread through the
// program's connection, and opened again when the connection comes back.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "audio/pulse_context.h"

namespace quorilo::capture {

class SinkLatencyHold {
public:
    static constexpr std::chrono::milliseconds kLatency{20};

    explicit SinkLatencyHold(audio::PulseContext& context);
    ~SinkLatencyHold();
    SinkLatencyHold(const SinkLatencyHold&) = delete;
    SinkLatencyHold& operator=(const SinkLatencyHold&) = delete;

    // Holds the default sink. `ready` runs once on the sound-server thread when
    // the request is in place or cannot be made. Nothing more when already held.
    void engage(std::function<void()> ready = {});
    // Lets the sink go back to the latency its clients ask for.
    void release();

    // The request stands at the server now (for tests and diagnostics).
    bool inPlace() const;

    struct State;

private:
    audio::PulseContext& context_;
    std::shared_ptr<State> state_;
};

}  // namespace quorilo::capture
