#pragma once
// Which audio tracks of a file are the recording a player would play. A file
// may carry another language, a commentary, an audio description or a dub
// beside its sound; those are alternatives to it, never layers of it:
// - the lead is the first track marked default, else the first that is not
//   marked an alternative, else the first;
// - heard are the lead and every other track that is not marked an
//   alternative (commentary, audio description, hearing- or
//   visually-impaired, dub) and whose language is the lead's or not stated.
// Tracks of one recording that the file does not tell apart (a microphone and
// the system's sound, a mix and its parts) are all heard: no container field
// says which track is a mix of which.
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace quorilo::stt {

// The streams of `candidates` (audio streams of `format`, in file order) that
// are heard; never empty when `candidates` is not.
std::vector<int> heardTracks(const AVFormatContext& format, const std::vector<int>& candidates);

}  // namespace quorilo::stt
