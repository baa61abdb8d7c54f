#pragma once
// Playback through the sound server: a worker thread decodes and stretches the
// file (PlaybackSource) into a short queue, and a libpulse playback stream on the
// program's one connection plays from it. The position given is what the server
// has played out (stream time minus latency), mapped back to the file.
#include "audio/playback_backend.h"

namespace quorilo::audio {

class PulseContext;

// Opens files for playback on `context`, which must outlive every backend it opens.
PlaybackOpener pulsePlaybackOpener(PulseContext& context);

}  // namespace quorilo::audio
