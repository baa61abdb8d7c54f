#pragma once
// Voice pitch for the diarisation kit: the fundamental frequency of voiced
// speech, which differs between most people far more than it varies within one.
#include <cstddef>
#include <span>
#include <stop_token>
#include <vector>

#include "stt/engines/voiceprint_embedding.h"

namespace quorilo::stt::voiceprint {

// The log2 fundamental frequency (60 to 420 Hz) of 16 kHz mono samples over
// 40 ms from the start of 10 ms frame `frame`, or NaN where it is not clearly voiced.
float framePitch(std::span<const float> samples, size_t frame);

// The median log2 pitch of each window's voiced frames, measured on every
// fourth of its `loud` frames (a window's median needs no finer track); NaN
// for a window with fewer than a tenth of those voiced. Checks the stop token
// per window.
std::vector<float> windowPitch(std::span<const float> samples, const std::vector<bool>& loud,
                               const std::vector<EmbeddingWindow>& windows, std::stop_token stop = {});

}  // namespace quorilo::stt::voiceprint
