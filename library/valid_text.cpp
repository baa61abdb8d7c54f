/*
 * Repairs the strings of notes, transcripts and AI results in place, so it has to run before a
 * record is handed to a JSON writer. A string field added to one of these records needs its own
 * line here.
 */
#include "library/valid_text.h"

#include "stt/text_util.h"

namespace quorilo::library {

namespace {
using stt::text::makeValidUtf8;
// An absent value stays absent and doesn't become an empty string.
void fix(std::optional<std::string>& s) {
    if (s) makeValidUtf8(*s);
}
}  // namespace

void makeValid(Note& n) {
    makeValidUtf8(n.title);
    fix(n.audioFile);
    fix(n.error);
    fix(n.language);
    fix(n.modelId);
    makeValidUtf8(n.memo);
    makeValidUtf8(n.preview);
    for (auto& tag : n.tags) makeValidUtf8(tag);
    fix(n.detectedLanguage);
}

// Words carry their own text beside the segment's, so both levels are repaired.
void makeValid(stt::Transcript& t) {
    for (auto& s : t.segments) {
        makeValidUtf8(s.text);
        for (auto& w : s.words) makeValidUtf8(w.text);
    }
    fix(t.language);
    for (auto& s : t.speakers) makeValidUtf8(s.name);
    makeValidUtf8(t.engineId);
    fix(t.modelId);
}

void makeValid(AIResults& r) {
    for (auto& i : r.items) {
        makeValidUtf8(i.id);
        makeValidUtf8(i.task);
        fix(i.input);
        makeValidUtf8(i.text);
    }
}

}  // namespace quorilo::library
