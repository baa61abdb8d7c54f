#pragma once
// The default input and output of the sound server as recorders need them,
// looked up on the sound-server thread.
#include <pulse/channelmap.h>
#include <pulse/context.h>

#include <functional>
#include <optional>
#include <string>

namespace quorilo::capture {

struct PulseDevice {
    std::string name;
    uint32_t index = 0;
    int rate = 0;
    int channels = 0;
    std::string monitorSource;  // sinks: the source that monitors them
    bool isMonitor = false;     // sources: a monitor of a sink
    pa_channel_map map{};
};

// Calls `done` on the sound-server thread with the default source, or none.
void defaultSource(pa_context* context, std::function<void(std::optional<PulseDevice>)> done);
// Calls `done` on the sound-server thread with the default sink, or none.
void defaultSink(pa_context* context, std::function<void(std::optional<PulseDevice>)> done);

}  // namespace quorilo::capture
