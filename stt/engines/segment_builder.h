#pragma once
// Groups timed words into segments: a pause longer than maxGap, a sentence mark
// at the end of a word, or maxWords words close the current segment.
#include <cstddef>
#include <vector>

#include "stt/transcript.h"

namespace quorilo::stt::SegmentBuilder {

// Segments numbered from 0; text joined by the toolkit's word-joining rule;
// confidence the mean of the words' confidences that are present.
std::vector<Segment> segments(const std::vector<Word>& words, double maxGap, std::size_t maxWords);

}  // namespace quorilo::stt::SegmentBuilder
