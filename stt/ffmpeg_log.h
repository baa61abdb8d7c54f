#pragma once
// FFmpeg writes its own log ("[aac @ 0x...] Qavg: ...") straight to stderr. The
// program takes it over: warnings and errors become lines of the program's log,
// FFmpeg's chatter below that is dropped.
namespace quorilo::stt {

// Installs the program's handler for FFmpeg's log. Every layer calls it before
// its first FFmpeg call; the first call installs it, from any thread.
void routeFFmpegLog();

}  // namespace quorilo::stt
