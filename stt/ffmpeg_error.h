#pragma once
// FFmpeg's own text for one of its negative return codes.
#include <string>

namespace quorilo::stt {

std::string ffmpegErrorText(int code);

}  // namespace quorilo::stt
