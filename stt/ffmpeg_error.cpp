#include "stt/ffmpeg_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace quorilo::stt {

std::string ffmpegErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

}  // namespace quorilo::stt
