/*
 * Computes the derived values of the transcript model and converts the model to and from JSON.
 * Both directions walk the tree from the transcript through its segments to their words, with one
 * function per type, so a new field has to be added to the encoder and the decoder alike. An
 * optional value that is not set is left out of the JSON, not written as null. A throw at any
 * depth abandons the whole conversion, so callers never receive a partly filled result.
 */
#include "stt/transcript.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "stt/json_util.h"
#include "stt/text_util.h"

namespace quorilo::stt {

using json::Json;

Speaker::Speaker(int64_t id_, std::optional<std::string> name_) : id(id_) {
    if (name_) {
        name = std::move(*name_);
    } else {
        // Ids are small in practice; an id with no successor keeps an empty name.
        name = defaultName(id_).value_or(std::string());
    }
}

std::optional<std::string> Speaker::defaultName(int64_t id) {
    int64_t next = 0;
    // Checked addition, because signed overflow is undefined behaviour. Id 0 becomes "Speaker 1".
    if (__builtin_add_overflow(id, int64_t{1}, &next)) return std::nullopt;
    return "Speaker " + std::to_string(next);
}

// With 60 s of audio processed in 15 s this gives 0.25 and speedFactor gives 4. Each guards its
// own divisor, so a zero time yields 0 instead of infinity or NaN.
double TranscriptionMetrics::rtf() const { return audioDuration > 0 ? processingTime / audioDuration : 0; }
double TranscriptionMetrics::speedFactor() const {
    return processingTime > 0 ? audioDuration / processingTime : 0;
}


std::string Transcript::text() const {
    std::string out;
    for (const auto& seg : segments) {
        std::string t = text::trimWhitespace(seg.text);
        if (t.empty()) continue;
        // The separator depends on the text gathered so far, not on the segment's position, so
        // skipped segments leave no leading or doubled space: "a", " ", "b" gives "a b".
        if (!out.empty()) out += ' ';
        out += t;
    }
    return out;
}

// One segment with words is enough; others may still have none, so callers must check each segment
// before using its words.
bool Transcript::hasWordTimings() const {
    for (const auto& seg : segments)
        if (!seg.words.empty()) return true;
    return false;
}

// A listed speaker's name is returned as stored, even when it is empty; the default is made only
// for an id that has no entry.
std::optional<std::string> Transcript::speakerName(std::optional<int64_t> id) const {
    if (!id) return std::nullopt;
    for (const auto& sp : speakers)
        if (sp.id == *id) return sp.name;
    return Speaker::defaultName(*id);
}

// Changes the first entry with the id, the same one speakerName reads, so the new name shows even
// if ids repeat. An id without an entry gets one appended, which covers segments that refer to an
// unlisted speaker.
void Transcript::renameSpeaker(int64_t id, const std::string& name) {
    for (auto& sp : speakers) {
        if (sp.id == id) {
            sp.name = name;
            return;
        }
    }
    speakers.emplace_back(id, name);
}

// ---- JSON ----

namespace {
// A 32-bit confidence written as its shortest decimal form (0.1f as 0.1, not as
// 0.10000000149011612), which reads back to the same float.
Json confidenceJson(float value) {
    // Tested first because to_chars reports no error for these values: it writes "inf" or "nan",
    // which JSON has no number for.
    if (!std::isfinite(value)) throw json::EncodeError("\"confidence\": not a finite number");
    char buf[32];
    // One byte is held back for the terminator, which to_chars does not write and strtod needs.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, value);
    if (ec != std::errc()) return Json(static_cast<double>(value));
    *end = '\0';
    return Json(std::strtod(buf, nullptr));
}

// A confidence outside the float range cannot be held (converting it would be undefined).
std::optional<float> optionalFloat(const Json& j, std::string_view key) {
    auto v = json::optionalNumber(j, key);
    if (!v) return std::nullopt;
    // The magnitude is compared while the value is still a double, so 1e39 and -1e39 are both
    // refused. No 0 to 1 range is enforced: 1.7 passes.
    if (std::fabs(*v) > std::numeric_limits<float>::max())
        throw json::DecodeError("\"" + std::string(key) + "\": number out of range");
    return static_cast<float>(*v);
}
}  // namespace

Json toJson(const Word& w) {
    Json j = {{"text", w.text}, {"start", json::finite(w.start, "start")}, {"end", json::finite(w.end, "end")}};
    if (w.confidence) j["confidence"] = confidenceJson(*w.confidence);
    if (w.speakerId) j["speakerId"] = *w.speakerId;
    return j;
}

Json toJson(const Segment& s) {
    // Started as an array because a default Json is null; a segment without words must still write
    // [] for segmentFromJson, which requires the key.
    Json words = Json::array();
    for (const auto& w : s.words) words.push_back(toJson(w));
    Json j = {{"id", s.id},
              {"start", json::finite(s.start, "start")},
              {"end", json::finite(s.end, "end")},
              {"text", s.text},
              {"words", std::move(words)}};
    if (s.speakerId) j["speakerId"] = *s.speakerId;
    if (s.confidence) j["confidence"] = confidenceJson(*s.confidence);
    return j;
}

Json toJson(const Speaker& s) { return {{"id", s.id}, {"name", s.name}}; }

Json toJson(const TranscriptionMetrics& m) {
    Json j = {{"loadTime", json::finite(m.loadTime, "loadTime")},
              {"processingTime", json::finite(m.processingTime, "processingTime")},
              {"audioDuration", json::finite(m.audioDuration, "audioDuration")}};
    if (m.diarizationTime) j["diarizationTime"] = json::finite(*m.diarizationTime, "diarizationTime");
    return j;
}

Json toJson(const Transcript& t) {
    Json segments = Json::array();
    for (const auto& s : t.segments) segments.push_back(toJson(s));
    Json speakers = Json::array();
    for (const auto& s : t.speakers) speakers.push_back(toJson(s));
    Json j = {{"segments", std::move(segments)},
              {"duration", json::finite(t.duration, "duration")},
              {"speakers", std::move(speakers)},
              {"engineId", t.engineId}};
    if (t.language) j["language"] = *t.language;
    if (t.modelId) j["modelId"] = *t.modelId;
    if (t.metrics) j["metrics"] = toJson(*t.metrics);
    return j;
}


Word wordFromJson(const Json& j) {
    json::requireObject(j, "word");
    Word w;
    w.text = json::requireString(j, "text");
    w.start = json::requireNumber(j, "start");
    w.end = json::requireNumber(j, "end");
    w.confidence = optionalFloat(j, "confidence");
    w.speakerId = json::optionalInt(j, "speakerId");
    return w;
}

Segment segmentFromJson(const Json& j) {
    json::requireObject(j, "segment");
    Segment s;
    s.id = json::requireInt(j, "id");
    s.start = json::requireNumber(j, "start");
    s.end = json::requireNumber(j, "end");
    s.text = json::requireString(j, "text");
    // One malformed word rejects the whole segment, and through transcriptFromJson the whole
    // transcript.
    for (const auto& w : json::requireArray(j, "words")) s.words.push_back(wordFromJson(w));
    s.speakerId = json::optionalInt(j, "speakerId");
    s.confidence = optionalFloat(j, "confidence");
    return s;
}

Speaker speakerFromJson(const Json& j) {
    json::requireObject(j, "speaker");
    Speaker s;
    s.id = json::requireInt(j, "id");
    s.name = json::requireString(j, "name");
    return s;
}

TranscriptionMetrics metricsFromJson(const Json& j) {
    json::requireObject(j, "metrics");
    TranscriptionMetrics m;
    m.loadTime = json::requireNumber(j, "loadTime");
    m.processingTime = json::requireNumber(j, "processingTime");
    m.audioDuration = json::requireNumber(j, "audioDuration");
    m.diarizationTime = json::optionalNumber(j, "diarizationTime");
    return m;
}

Transcript transcriptFromJson(const Json& j) {
    json::requireObject(j, "transcript");
    Transcript t;
    for (const auto& s : json::requireArray(j, "segments")) t.segments.push_back(segmentFromJson(s));
    t.language = json::optionalString(j, "language");
    t.duration = json::requireNumber(j, "duration");
    for (const auto& s : json::requireArray(j, "speakers")) t.speakers.push_back(speakerFromJson(s));
    t.engineId = json::requireString(j, "engineId");
    t.modelId = json::optionalString(j, "modelId");
    // at() throws the JSON library's own exception for a missing key, so presence is tested first
    // and absent metrics stay unset.
    if (json::hasValue(j, "metrics")) t.metrics = metricsFromJson(j.at("metrics"));
    return t;
}

// Numbers are checked while the tree is built, so a time or confidence that is not finite throws
// before any text is produced.
std::string encodeTranscript(const Transcript& t) { return json::dumpCompact(toJson(t)); }

Transcript decodeTranscript(std::string_view text) { return transcriptFromJson(json::parse(text)); }

}  // namespace quorilo::stt
