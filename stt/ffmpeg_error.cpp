/*
 * Turns FFmpeg return codes into text and sorts out those a reader may step over.
 */
#include "stt/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

namespace quorilo::stt {

std::string ffmpegErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    // An unknown code still yields a generic text, so the result is not checked.
    av_strerror(code, buf, sizeof buf);
    return buf;
}

bool isSkippableDecodeError(int code) { return code < 0 && code != AVERROR(ENOMEM) && code != AVERROR_EXIT; }

}  // namespace quorilo::stt
