#pragma once
// Text enters the library from outside (file names, engines, the AI endpoint,
// the user) and must always be writable by the strict JSON writers: every
// string of a record is made valid UTF-8 here, malformed bytes becoming U+FFFD.
#include "library/ai_results.h"
#include "library/note.h"
#include "stt/transcript.h"

namespace quorilo::library {

void makeValid(Note& n);
void makeValid(stt::Transcript& t);
void makeValid(AIResults& r);

}  // namespace quorilo::library
