/*
 * Labels a transcript with speakers by matching its times against speaker turns. Segments are cut
 * wherever the speaker changes between words, then very short pieces are absorbed into the piece
 * before them, and the remaining speakers are renumbered from 0. The turns are sorted by start
 * first, because the overlap search stops at the first turn that begins too late. Renumbering
 * comes last, so a speaker heard only in absorbed pieces gets no number.
 */
#include "stt/speaker_assigner.h"

#include <algorithm>
#include <map>

#include "stt/text_util.h"

namespace quorilo::stt::SpeakerAssigner {

namespace {

// Two words lasting 0.5 after a gap of 0.1 are absorbed; three words, or two lasting 0.9, stay a
// segment of their own.
constexpr double blipMaxDuration = 0.8;
constexpr double blipMaxGap = 0.3;
constexpr size_t blipMaxWords = 2;

std::string joinTexts(const std::vector<Word>& words) {
    std::vector<std::string> texts;
    texts.reserve(words.size());
    for (const Word& w : words) texts.push_back(w.text);
    return joinWords(texts);
}

// Cuts one segment into runs of consecutive words with the same speaker.
void split(const Segment& input, std::span<const SpeakerTurn> turns, std::vector<Segment>& out) {
    // Without word times there is nothing to cut, so the whole segment gets one speaker from its
    // own span.
    if (input.words.empty()) {
        Segment s = input;
        s.id = static_cast<int64_t>(out.size());
        s.speakerId = speaker(input.start, input.end, turns);
        out.push_back(std::move(s));
        return;
    }
    std::vector<Word> words = input.words;
    for (Word& w : words) w.speakerId = speaker(w.start, w.end, turns);
    size_t runStart = 0;
    // i runs one past the last word so that the final run is closed as well. Words with speakers 1
    // 1 2 give two segments: the run closes at i = 2 and again at i = 3.
    for (size_t i = 1; i <= words.size(); ++i) {
        if (i < words.size() && words[i].speakerId == words[runStart].speakerId) continue;
        Segment s;
        s.id = static_cast<int64_t>(out.size());
        s.words.assign(words.begin() + static_cast<ptrdiff_t>(runStart), words.begin() + static_cast<ptrdiff_t>(i));
        s.start = s.words.front().start;
        s.end = s.words.back().end;
        s.text = joinTexts(s.words);
        s.speakerId = words[runStart].speakerId;
        s.confidence = input.confidence;
        out.push_back(std::move(s));
        runStart = i;
    }
}

// A segment without words can be a blip too, as zero is within the word limit. Overlapping pieces
// have a negative gap, which also passes.
bool isBlipOf(const Segment& b, const Segment& a) {
    return b.words.size() <= blipMaxWords && b.end - b.start < blipMaxDuration && b.speakerId != a.speakerId &&
           b.start - a.end < blipMaxGap;
}

void mergeInto(Segment& a, Segment&& b) {
    // The text is rebuilt from the words only when both sides have them; otherwise the words would
    // not cover all the text, so the two texts are joined instead.
    const bool bothHaveWords = !a.words.empty() && !b.words.empty();
    for (Word& w : b.words) {
        w.speakerId = a.speakerId;
        a.words.push_back(std::move(w));
    }
    // The end moves forward, so the gap to the next piece is measured from the end of the absorbed
    // one.
    a.end = b.end;
    if (bothHaveWords) {
        a.text = joinTexts(a.words);
    } else {
        const std::string texts[] = {a.text, b.text};
        a.text = joinWords(texts);
    }
}

}  // namespace

// Takes the turn with the largest overlap, else the one nearest to the middle of the span; none
// only when there are no turns. The turns must be sorted by start.
std::optional<int64_t> speaker(double start, double end, std::span<const SpeakerTurn> turns) {
    const SpeakerTurn* best = nullptr;
    double bestOverlap = 0;
    for (const SpeakerTurn& t : turns) {
        if (t.start > end) break;
        const double overlap = std::min(t.end, end) - std::max(t.start, start);
        // On equal overlaps the earlier turn stays. For a span of 1.0 to 2.0, a turn ending at 1.4
        // overlaps by 0.4 and one starting there by 0.6, so the second wins.
        if (overlap > 0 && (!best || overlap > bestOverlap)) {
            best = &t;
            bestOverlap = overlap;
        }
    }
    if (best) return best->speaker;
    if (turns.empty()) return std::nullopt;
    if (turns.size() == 1) return turns.front().speaker;

    const double mid = (start + end) * 0.5;
    const SpeakerTurn* nearest = nullptr;
    double nearestDistance = 0;
    for (const SpeakerTurn& t : turns) {
        // Zero inside a turn, else the distance to its closer edge. A word from 2.2 to 2.6 has its
        // middle at 2.4, so a turn ending at 2.0 (0.4 away) beats one starting at 3.0 (0.6 away).
        const double distance = mid < t.start ? t.start - mid : mid > t.end ? mid - t.end : 0;
        if (!nearest || distance < nearestDistance) {
            nearest = &t;
            nearestDistance = distance;
        }
    }
    return nearest->speaker;
}

std::string joinWords(std::span<const std::string> texts) {
    // One text with a leading blank shows that the texts bring their own spacing, so they are put
    // together unchanged: " Hel", "lo", " you" gives "Hello you" once trimmed.
    const bool ownBlanks = std::ranges::any_of(texts, [](const std::string& t) { return !t.empty() && t[0] == ' '; });
    std::string out;
    if (ownBlanks) {
        for (const std::string& t : texts) out += t;
        return text::trimBlanks(out);
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        // Chinese, Japanese, Thai and the like put no blank between words.
        if (i > 0 && !(text::hasScriptWithoutSpaces(texts[i - 1]) && text::hasScriptWithoutSpaces(texts[i])))
            out += ' ';
        out += texts[i];
    }
    return out;
}

Transcript assign(std::span<const SpeakerTurn> turns, const Transcript& transcript) {
    if (turns.empty()) return transcript;
    std::vector<SpeakerTurn> sorted(turns.begin(), turns.end());
    std::ranges::stable_sort(sorted, {}, &SpeakerTurn::start);

    std::vector<Segment> pieces;
    for (const Segment& s : transcript.segments) split(s, sorted, pieces);

    std::vector<Segment> merged;
    for (Segment& b : pieces) {
        // Each piece is compared with the last merged one, so several blips in a row can join the
        // same segment. A blip at the very start has nothing before it and stays.
        if (!merged.empty() && isBlipOf(b, merged.back())) {
            mergeInto(merged.back(), std::move(b));
        } else {
            merged.push_back(std::move(b));
        }
    }

    // New numbers in order of first appearance among the segments.
    std::map<int64_t, int64_t> renumber;
    // The map's size before insertion is the next free number: speakers 7, 3, 7 become 0, 1, 0.
    for (const Segment& s : merged)
        if (s.speakerId && !renumber.contains(*s.speakerId))
            renumber.emplace(*s.speakerId, static_cast<int64_t>(renumber.size()));
    auto mapped = [&](std::optional<int64_t> id) -> std::optional<int64_t> {
        if (!id) return std::nullopt;
        auto it = renumber.find(*id);
        if (it == renumber.end()) return std::nullopt;
        return it->second;
    };

    Transcript out = transcript;
    for (size_t i = 0; i < merged.size(); ++i) {
        Segment& s = merged[i];
        s.id = static_cast<int64_t>(i);
        s.speakerId = mapped(s.speakerId);
        for (Word& w : s.words) w.speakerId = mapped(w.speakerId);
    }
    out.segments = std::move(merged);
    out.speakers.clear();
    // The numbers have no gaps, so the speaker list is simply 0 up to the count less one.
    for (int64_t k = 0; k < static_cast<int64_t>(renumber.size()); ++k) out.speakers.emplace_back(k);
    return out;
}

}  // namespace quorilo::stt::SpeakerAssigner
