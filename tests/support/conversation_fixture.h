#pragma once
// Conversations for diarisation tests: each line is spoken by a speech
// synthesiser voice or taken from a real recording, trimmed of its own silence,
// levelled and laid out with known pauses, then mixed with light pink noise.
// The layout gives the reference turns exactly. Built once per build tree and
// cached (under a file lock, since every test runs as its own process).
#include <filesystem>
#include <string>
#include <vector>

#include "stt/speaker_diarizer.h"

namespace quorilo::test {

// A synthesiser voice: "flite:<voice>", "festival:<voice>" (e.g. festival:kal_diphone)
// or "espeak:<voice>" (e.g. espeak:en-us+f3); or a recording: "file:<path>" (any
// file sox reads; a headerless ".raw" file is 16 kHz 16-bit mono), whose text is
// left empty.
struct ConversationLine {
    std::string voice;
    std::string text;
    double pauseAfter = 0.8;  // seconds of silence before the next line
    std::string effects;      // sox effects after levelling, e.g. "trim 0 7" or "gain -12"
    std::string speaker;      // who speaks, where several voices or recordings are one person (empty: the voice)
};

struct Conversation {
    std::filesystem::path wav;                  // 16 kHz mono, 16-bit
    std::vector<float> samples;                 // the same audio as floats
    std::vector<stt::SpeakerTurn> reference;    // speakers numbered by first appearance
    size_t speakerCount = 0;
    double duration() const { return double(samples.size()) / 16000.0; }
};

// True when flite, text2wave, espeak-ng and sox are installed.
bool conversationToolsAvailable();

// Builds (or reuses) the conversation; throws std::runtime_error when a tool fails.
Conversation makeConversation(const std::string& name, const std::vector<ConversationLine>& lines,
                              double noiseAmplitude = 0.004);

// Ready-made scripts: alternating turns with pauses and one short interjection.
std::vector<ConversationLine> twoVoiceScript();    // flite slt and rms, about 40 s
std::vector<ConversationLine> threeVoiceScript();  // flite awb, festival kal, flite slt, about 50 s
std::vector<ConversationLine> oneVoiceScript();    // flite rms alone, about 20 s

// Frame-based diarisation error rate against reference turns: missed speech,
// false alarm and speaker confusion under the best one-to-one speaker mapping,
// over the reference speech time, leaving out `collar` seconds either side of
// every reference boundary.
struct DiarizationError {
    double missed = 0, falseAlarm = 0, confusion = 0, scoredSpeech = 0;  // seconds
    double rate() const { return scoredSpeech > 0 ? (missed + falseAlarm + confusion) / scoredSpeech : 0; }
};
DiarizationError diarizationError(const std::vector<stt::SpeakerTurn>& reference,
                                  const std::vector<stt::SpeakerTurn>& hypothesis, double collar = 0.25);

// The script with some voices replaced (each pair: from, to).
std::vector<ConversationLine> swapVoices(std::vector<ConversationLine> lines,
                                         const std::vector<std::pair<std::string, std::string>>& replacements);

// Number of distinct speakers among turns.
size_t distinctSpeakers(const std::vector<stt::SpeakerTurn>& turns);

}  // namespace quorilo::test
