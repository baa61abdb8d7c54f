#include "stt/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace quorilo::stt {
namespace {

void onFFmpegLog(void* object, int level, const char* format, va_list args) {
    level &= 0xff;  // the upper bits carry a colour
    if (level > AV_LOG_WARNING) return;
    // FFmpeg may send one line in several calls; each thread collects its own.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char part[1024];
    av_log_format_line2(object, level, format, args, part, sizeof part, &printPrefix);
    pending += part;
    if (pending.empty() || pending.back() != '\n') return;
    // One write per line, so lines of different threads never interleave.
    std::fprintf(stderr, "Quorilo %s: %s", level <= AV_LOG_ERROR ? "error" : "warning", pending.c_str());
    pending.clear();
}

}  // namespace

void routeFFmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&onFFmpegLog); });
}

}  // namespace quorilo::stt
