/*
 * Walks the words once in the order given, gathering them in a group that close() turns into a
 * segment and empties for the next one.
 */
#include "stt/engines/segment_builder.h"

#include <string>

#include "stt/engines/blank_text.h"
#include "stt/speaker_assigner.h"

namespace quorilo::stt::SegmentBuilder {

namespace {

void close(std::vector<Word>& group, std::vector<Segment>& out) {
    if (group.empty()) return;
    Segment s;
    s.id = static_cast<int64_t>(out.size());
    s.start = group.front().start;
    s.end = group.back().end;
    std::vector<std::string> texts;
    texts.reserve(group.size());
    double sum = 0;
    std::size_t counted = 0;
    for (const Word& w : group) {
        texts.push_back(w.text);
        if (w.confidence) {
            sum += *w.confidence;
            ++counted;
        }
    }
    s.text = SpeakerAssigner::joinWords(texts);
    // Words without a confidence are left out of the mean: 0.9, none and 0.5 give 0.7. With none
    // at all the segment's stays unset.
    if (counted > 0) s.confidence = static_cast<float>(sum / static_cast<double>(counted));
    s.words = std::move(group);
    group.clear();
    out.push_back(std::move(s));
}

}  // namespace

std::vector<Segment> segments(const std::vector<Word>& words, double maxGap, std::size_t maxWords) {
    std::vector<Segment> out;
    std::vector<Word> group;
    for (const Word& w : words) {
        // Tested before the word is added, so the word after the pause opens the next segment; a
        // gap of exactly maxGap does not split.
        if (!group.empty() && w.start - group.back().end > maxGap) close(group, out);
        group.push_back(w);
        if (blank::endsSentence(w.text)) close(group, out);
        else if (group.size() >= maxWords) close(group, out);
    }
    // Flushes the words left over; does nothing if the last word already closed its group.
    close(group, out);
    return out;
}

}  // namespace quorilo::stt::SegmentBuilder
