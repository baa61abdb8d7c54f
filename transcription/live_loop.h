#pragma once
// The live transcript's decisions, kept free of threads and state so that each
// one is a plain function of positions and results: when to run a pass and over
// which stretch, what a silent window confirms, which segments a result confirms
// and how far the confirmed position moves, and when a result fixes the language.
// Positions and lengths are counts of 16 kHz samples.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stt/transcript.h"

namespace quorilo::transcription::live {

inline constexpr int64_t kSampleRate = 16000;
inline constexpr int64_t kWindowLimit = 480000;      // 30 s: the most a pass hands to the engine
inline constexpr int64_t kStep = 16000;              // new audio needed before a regular pass
inline constexpr std::chrono::milliseconds kIdleWait{250};
inline constexpr int64_t kBehindLimit = 1920000;     // 120 s of backlog: the engine cannot keep up
inline constexpr int64_t kClosingMin = 4001;         // closing passes run for backlogs in this range
inline constexpr int64_t kClosingMax = 720000;
inline constexpr int64_t kFullWindow = 472000;       // 29.5 s
inline constexpr int64_t kSilenceChunk = 1600;
inline constexpr float kSilenceLevel = 0.005f;
inline constexpr int64_t kShortSilentWindow = 32000;
inline constexpr int64_t kSilentStepBack = 8000;
inline constexpr int64_t kEmptyResultWindow = 160000;
inline constexpr double kConfirmationMargin = 1.0;   // seconds before the window's end
inline constexpr float kMinConfidence = 0.3f;
inline constexpr double kDetectionSeconds = 4.0;
inline constexpr int64_t kFailureLimit = 3;
// Words the confirmed position passes over are transcribed again: the span
// around them (kGapPad each side, within their confirmed neighbours) is filled
// from a pass over it with kGapMargin more audio on each side for context.
inline constexpr int64_t kGapPad = 8000;
inline constexpr int64_t kGapMargin = 16000;
inline constexpr double kSpliceSlack = 0.5;  // seconds
// Audio of spans waiting to be filled is held up to this; a span beyond it is
// kept as its positions and read from the recording's file at the stop.
inline constexpr int64_t kGapBacklogLimit = kBehindLimit;

// What the loop does next.
struct Step {
    enum class Kind { pass, idle, end, behind };
    Kind kind = Kind::idle;
    int64_t end = 0;     // pass: the window's end
    bool final = false;  // pass: the last one of the closing
    bool operator==(const Step&) const = default;
};

// readable: how far every counted stream has delivered; lastRegularEnd: the
// end of the previous regular pass of this run (0 at its start).
Step nextStep(bool closing, int64_t readable, int64_t confirmed, int64_t lastRegularEnd);

// True when no 0.1 s chunk rises above the silence level (RMS in single precision).
bool isSilent(std::span<const float> samples);

// A silent window of n samples ending at `end`: the position it confirms, or none.
std::optional<int64_t> silentTarget(int64_t n, int64_t end, bool final);

// A stretch of the recording's timeline, in samples: [start, end).
struct Span {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const Span&) const = default;
};

// The outcome of one transcribed window that started at `from`.
struct Confirmation {
    std::vector<stt::Segment> appended;  // on the recording's timeline, numbered from the given id
    std::optional<int64_t> position;     // the new confirmed position when it lies ahead
    std::string hypothesis;
    // Where the position moves past words that are not appended (dropped for
    // low confidence, or shown only as the hypothesis): the transcript's gaps,
    // in time order, never overlapping, each within its confirmed neighbours.
    std::vector<Span> gaps;
    // Words were passed over where no gap can hold them (segments out of time order).
    bool lost = false;
    bool passedOver() const { return lost || !gaps.empty(); }
};

// n: the window's length; firstId: how many segments the transcript holds already.
// A result whose confirmed segments would not move the position forward (they
// end at the window's start, or carry no usable time) is never confirmed in
// place: a full window confirms everything it kept and moves to its end, a
// shorter one confirms nothing and waits for more audio. Either way the same
// segments cannot be confirmed twice from the same position. A segment with
// words that is not appended counts as passed over when the new position lies
// beyond its start, and always in a final pass.
Confirmation confirm(const stt::Transcript& result, int64_t from, int64_t end, int64_t n, bool final,
                     int64_t firstId);

// The segments of a pass over a gap's audio (which starts at `audioStart`)
// that fill the gap: the words whose middle lies in it, as a batch
// transcription keeps them, whatever their confidence. Segments without
// words count by their own middle. On the recording's timeline, without words.
// A word at either edge that the transcript `around` the gap holds already, as
// its neighbour's last or first word within kSpliceSlack, is not taken again:
// two passes place a word up to a few tenths of a second apart.
std::vector<stt::Segment> fill(const stt::Transcript& result, int64_t audioStart, Span gap,
                               const std::vector<stt::Segment>& around = {});

// `added` put among `segments` by start time, all numbered from 0 again.
std::vector<stt::Segment> merged(std::vector<stt::Segment> segments, std::vector<stt::Segment> added);

// The base code of the language that this result fixes for the recording, if any.
std::optional<std::string> detectedLanguage(const stt::Transcript& result);

// A model's display name without its size suffix: "Whisper Small (216 MB)" -> "Whisper Small".
std::string liveModelName(const std::string& displayName);

}  // namespace quorilo::transcription::live
