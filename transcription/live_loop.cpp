#include "transcription/live_loop.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "stt/speaker_assigner.h"
#include "stt/stt_language.h"
#include "stt/text_util.h"

namespace quorilo::transcription::live {

Step nextStep(bool closing, int64_t readable, int64_t confirmed, int64_t lastRegularEnd) {
    const int64_t backlog = readable - confirmed;
    if (closing) {
        if (backlog >= kClosingMin && backlog <= kClosingMax)
            return {Step::Kind::pass, std::min(confirmed + kWindowLimit, readable), backlog <= kWindowLimit};
        // A sliver is not worth a pass; too much left would hold up the stop.
        return {Step::Kind::end};
    }
    if (backlog > kBehindLimit) return {Step::Kind::behind};
    if (readable - lastRegularEnd >= kStep && backlog >= kStep)
        return {Step::Kind::pass, std::min(confirmed + kWindowLimit, readable), false};
    return {Step::Kind::idle};
}

bool isSilent(std::span<const float> samples) {
    for (size_t at = 0; at < samples.size(); at += kSilenceChunk) {
        const size_t len = std::min<size_t>(kSilenceChunk, samples.size() - at);
        float sum = 0;
        for (size_t i = at; i < at + len; ++i) sum += samples[i] * samples[i];
        if (std::sqrt(sum / static_cast<float>(len)) > kSilenceLevel) return false;
    }
    return true;
}

std::optional<int64_t> silentTarget(int64_t n, int64_t end, bool final) {
    if (final) return end;
    if (n <= kShortSilentWindow) return std::nullopt;
    return end - kSilentStepBack;
}

namespace {

bool usable(const stt::Segment& s) {
    // A confidence that is not a number fails the comparison and counts as low.
    return !s.text.empty() && (!s.confidence || *s.confidence >= kMinConfidence);
}

// Samples from the window's start to a segment's end; 0 when the time is unusable.
int64_t samplesTo(double seconds) {
    const double v = seconds * static_cast<double>(kSampleRate);
    if (!(v > 0)) return 0;
    if (v >= 9.0e18) return static_cast<int64_t>(9.0e18);
    return static_cast<int64_t>(v);
}

std::string joined(const std::vector<stt::Segment>& segments, size_t from) {
    std::string out;
    for (size_t i = from; i < segments.size(); ++i) {
        if (i > from) out += ' ';
        out += segments[i].text;
    }
    return out;
}

// The stretch of the window (in samples from its start) that a passed-over
// segment leaves to be filled: its own time with kGapPad on each side, kept
// within the appended segments around it and the new position `reach`.
std::optional<Span> gapAround(const std::vector<stt::Segment>& segments, const std::vector<bool>& appended,
                              size_t i, int64_t reach) {
    int64_t left = 0, right = reach;
    for (size_t j = 0; j < segments.size(); ++j) {
        if (!appended[j]) continue;
        if (j < i)
            left = std::max(left, samplesTo(segments[j].end));
        else
            right = std::min(right, samplesTo(segments[j].start));
    }
    const auto& s = segments[i];
    const int64_t start = samplesTo(s.start), end = samplesTo(s.end);
    Span gap{std::max(left, start - kGapPad), std::min(right, end > start ? end + kGapPad : right)};
    if (gap.end <= gap.start) gap = {left, right};
    if (gap.end <= gap.start) return std::nullopt;
    return gap;
}

// Spans in time order with the overlapping and touching ones joined.
std::vector<Span> joinedSpans(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    std::vector<Span> out;
    for (const Span& s : spans) {
        if (!out.empty() && s.start <= out.back().end)
            out.back().end = std::max(out.back().end, s.end);
        else
            out.push_back(s);
    }
    return out;
}

bool within(double seconds, int64_t audioStart, Span gap) {
    const double at = static_cast<double>(audioStart) + seconds * static_cast<double>(kSampleRate);
    return at >= static_cast<double>(gap.start) && at < static_cast<double>(gap.end);
}

}  // namespace

Confirmation confirm(const stt::Transcript& result, int64_t from, int64_t end, int64_t n, bool final,
                     int64_t firstId) {
    std::vector<stt::Segment> kept;
    std::vector<size_t> keptAt;  // where each kept segment stands in the result
    for (size_t i = 0; i < result.segments.size(); ++i)
        if (usable(result.segments[i])) {
            kept.push_back(result.segments[i]);
            keptAt.push_back(i);
        }

    const bool full = n >= kFullWindow;
    size_t k = 0;
    if (final) {
        k = kept.size();
    } else if (kept.size() < 2) {
        k = full ? kept.size() : 0;
    } else {
        const double line = static_cast<double>(n) / static_cast<double>(kSampleRate) - kConfirmationMargin;
        for (size_t i = 0; i + 1 < kept.size(); ++i)
            if (kept[i].end < line) ++k;
    }

    Confirmation c;
    if (final) {
        c.position = end;
    } else if (full && (k == 0 || k == kept.size())) {
        c.position = end;  // a full window always moves on, so the transcript cannot stall
    } else if (k > 0) {
        const int64_t advance = samplesTo(kept[k - 1].end);
        if (advance > 0) {
            c.position = from + advance;
        } else if (full) {
            // Stuck at the window's start: take the whole window rather than stall.
            k = kept.size();
            c.position = end;
        } else {
            // Stuck: confirm nothing now; a longer window settles it.
            k = 0;
        }
    } else if (kept.empty() && n > kEmptyResultWindow) {
        c.position = end - kStep;
    }

    // Audio before the new position is never transcribed in a window again, so
    // whatever was said there and not appended leaves a gap to be filled.
    std::vector<bool> appended(result.segments.size(), false);
    for (size_t i = 0; i < k; ++i) appended[keptAt[i]] = true;
    const int64_t reach = c.position ? *c.position - from : 0;
    for (size_t i = 0; i < result.segments.size(); ++i) {
        const auto& s = result.segments[i];
        if (appended[i] || stt::text::trimWhitespace(s.text).empty()) continue;
        if (!final && samplesTo(s.start) >= reach) continue;
        if (auto gap = gapAround(result.segments, appended, i, reach))
            c.gaps.push_back({from + gap->start, from + gap->end});
        else
            c.lost = true;
    }
    c.gaps = joinedSpans(std::move(c.gaps));

    const double shift = static_cast<double>(from) / static_cast<double>(kSampleRate);
    for (size_t i = 0; i < k; ++i) {
        stt::Segment s = kept[i];
        s.id = firstId + static_cast<int64_t>(i);
        s.start += shift;
        s.end += shift;
        s.words.clear();
        c.appended.push_back(std::move(s));
    }
    if (!final) c.hypothesis = joined(kept, k);
    return c;
}

namespace {

// A word as two passes may write it: lower case, without the punctuation around it.
std::string bareWord(std::string_view word) {
    std::string out = stt::text::trimIf(word, [](unsigned char c) { return std::isspace(c) || std::ispunct(c); });
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view lastWordOf(std::string_view text) {
    text = text.substr(0, text.find_last_not_of(" \t\n") + 1);
    const size_t space = text.find_last_of(" \t\n");
    return space == std::string_view::npos ? text : text.substr(space + 1);
}

std::string_view firstWordOf(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\n");
    if (begin == std::string_view::npos) return {};
    text = text.substr(begin);
    return text.substr(0, text.find_first_of(" \t\n"));
}

// A gap's segments with the words kept of each (none: a segment without words, kept whole).
using Kept = std::vector<std::pair<stt::Segment, std::vector<stt::Word>>>;

bool repeats(const stt::Word& word, std::string_view neighbour) {
    const std::string bare = bareWord(word.text);
    return !bare.empty() && bare == bareWord(neighbour);
}

// The words of a gap's pass at its two edges that its confirmed neighbours end
// or begin with already, as that pass heard them a little later or earlier.
void dropRepeatsAtTheEdges(Kept& kept, const std::vector<stt::Segment>& around, Span gap) {
    const double gapStart = static_cast<double>(gap.start) / static_cast<double>(kSampleRate);
    const stt::Segment* before = nullptr;
    const stt::Segment* after = nullptr;
    for (const stt::Segment& s : around) {
        if (s.start < gapStart) {
            if (!before || s.end > before->end) before = &s;
        } else if (!after || s.start < after->start) {
            after = &s;
        }
    }
    if (before && !kept.empty() && !kept.front().second.empty()) {
        auto& words = kept.front().second;
        if (words.front().start < before->end + kSpliceSlack && repeats(words.front(), lastWordOf(before->text)))
            words.erase(words.begin());
        if (words.empty()) kept.erase(kept.begin());
    }
    if (after && !kept.empty() && !kept.back().second.empty()) {
        auto& words = kept.back().second;
        if (words.back().end > after->start - kSpliceSlack && repeats(words.back(), firstWordOf(after->text)))
            words.pop_back();
        if (words.empty()) kept.pop_back();
    }
}

}  // namespace

std::vector<stt::Segment> fill(const stt::Transcript& result, int64_t audioStart, Span gap,
                               const std::vector<stt::Segment>& around) {
    const double shift = static_cast<double>(audioStart) / static_cast<double>(kSampleRate);
    Kept kept;  // on the recording's timeline
    for (const stt::Segment& s : result.segments) {
        stt::Segment f = s;
        f.words.clear();
        f.start += shift;
        f.end += shift;
        std::vector<stt::Word> words;
        if (s.words.empty()) {
            if (stt::text::trimWhitespace(s.text).empty() || !within((s.start + s.end) / 2, audioStart, gap))
                continue;
        } else {
            for (const stt::Word& w : s.words) {
                if (stt::text::trimWhitespace(w.text).empty() || !within((w.start + w.end) / 2, audioStart, gap))
                    continue;
                words.push_back(w);
                words.back().start += shift;
                words.back().end += shift;
            }
            if (words.empty()) continue;
        }
        kept.emplace_back(std::move(f), std::move(words));
    }
    dropRepeatsAtTheEdges(kept, around, gap);
    std::vector<stt::Segment> out;
    for (auto& [f, words] : kept) {
        if (!words.empty()) {
            std::vector<std::string> texts;
            double sum = 0;
            int counted = 0;
            for (const stt::Word& w : words) {
                texts.push_back(w.text);
                if (w.confidence) {
                    sum += *w.confidence;
                    ++counted;
                }
            }
            f.start = words.front().start;
            f.end = words.back().end;
            f.text = stt::SpeakerAssigner::joinWords(texts);
            if (counted > 0) f.confidence = static_cast<float>(sum / counted);
        }
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<stt::Segment> merged(std::vector<stt::Segment> segments, std::vector<stt::Segment> added) {
    for (stt::Segment& s : added) {
        auto at = std::upper_bound(segments.begin(), segments.end(), s.start,
                                   [](double start, const stt::Segment& x) { return start < x.start; });
        segments.insert(at, std::move(s));
    }
    for (size_t i = 0; i < segments.size(); ++i) segments[i].id = static_cast<int64_t>(i);
    return segments;
}

std::optional<std::string> detectedLanguage(const stt::Transcript& result) {
    if (!result.language || result.language->empty() || result.segments.empty()) return std::nullopt;
    if (!(result.duration > kDetectionSeconds)) return std::nullopt;
    return stt::STTLanguage::base(*result.language);
}

std::string liveModelName(const std::string& displayName) {
    UErrorCode status = U_ZERO_ERROR;
    static const std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("\\s*\\(\\d+ MB\\)"), 0, status));
    if (!pattern) return displayName;
    status = U_ZERO_ERROR;
    // The matcher reads the input in place, so it must outlive the matcher.
    const icu::UnicodeString input = icu::UnicodeString::fromUTF8(displayName);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) return displayName;
    const icu::UnicodeString out = matcher->replaceAll(icu::UnicodeString(), status);
    if (U_FAILURE(status)) return displayName;
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace quorilo::transcription::live
