#pragma once
// FFmpeg's own text for one of its negative return codes.
#include <string>

namespace quorilo::stt {

std::string ffmpegErrorText(int code);

// A decoder's rejection of one packet (damaged data) that a reader skips, as the
// ffmpeg command line does, instead of failing the whole file; running out of
// memory is never skipped. Readers fail only when nothing decodes at all.
bool isSkippableDecodeError(int code);

}  // namespace quorilo::stt
