/*
 * Walks the segments once, skips blank ones and either appends each text to the last paragraph or
 * opens a new one, by speaker or by length.
 */
#include "study/transcript_paragraphs.h"

#include "study/unicode_text.h"

namespace quorilo::study {

std::vector<TranscriptParagraph> transcriptParagraphs(const stt::Transcript& t, bool speakerNames) {
    std::vector<TranscriptParagraph> out;
    std::optional<int64_t> currentSpeaker;
    bool open = false;
    for (const auto& seg : t.segments) {
        const std::string text = utext::trimSpacesAndNewlines(seg.text);
        if (text.empty()) continue;
        bool startNew = !open;
        if (speakerNames) {
            // A new paragraph at each change of speaker and at every segment without one.
            startNew = startNew || !seg.speakerId || seg.speakerId != currentSpeaker;
        } else {
            // Tested before adding, so a paragraph of 590 characters still takes the next segment
            // whole and one of 600 does not. `startNew` is already true while `out` is empty,
            // which keeps back() from being read then.
            startNew = startNew || utext::graphemes(out.back().text) > 599;
        }
        if (startNew) {
            TranscriptParagraph p;
            if (speakerNames && seg.speakerId) p.head = t.speakerName(seg.speakerId);
            p.text = text;
            out.push_back(std::move(p));
            open = true;
        } else {
            out.back().text += " " + text;
        }
        currentSpeaker = seg.speakerId;
    }
    return out;
}

}  // namespace quorilo::study
