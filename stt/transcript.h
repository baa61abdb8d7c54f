#pragma once
// The transcript data model: what every engine returns and what the transcript
// files store. Plain values compared field by field.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorilo::stt {

struct Word {
    std::string text;
    double start = 0;
    double end = 0;
    std::optional<float> confidence;
    std::optional<int64_t> speakerId;
    bool operator==(const Word&) const = default;
};

struct Segment {
    int64_t id = 0;
    double start = 0;
    double end = 0;
    std::string text;
    std::vector<Word> words;
    std::optional<int64_t> speakerId;
    std::optional<float> confidence;
    bool operator==(const Segment&) const = default;
};

struct Speaker {
    int64_t id = 0;
    std::string name;

    Speaker() = default;
    Speaker(int64_t id, std::optional<std::string> name = std::nullopt);
    // "Speaker " and id + 1; none when id + 1 does not fit 64 bits.
    static std::optional<std::string> defaultName(int64_t id);
    bool operator==(const Speaker&) const = default;
};

struct TranscriptionMetrics {
    double loadTime = 0;
    double processingTime = 0;
    double audioDuration = 0;
    std::optional<double> diarizationTime;

    double rtf() const;          // processingTime / audioDuration, or 0
    double speedFactor() const;  // audioDuration / processingTime, or 0
    bool operator==(const TranscriptionMetrics&) const = default;
};

struct Transcript {
    std::vector<Segment> segments;
    std::optional<std::string> language;
    double duration = 0;
    std::vector<Speaker> speakers;
    std::string engineId;
    std::optional<std::string> modelId;
    std::optional<TranscriptionMetrics> metrics;

    // Trimmed, non-empty segment texts joined by one space.
    std::string text() const;
    bool hasWordTimings() const;
    // The stored name of the first speaker with that id, else the default name.
    // Also none when the default name cannot be made (id + 1 overflows).
    std::optional<std::string> speakerName(std::optional<int64_t> id) const;
    void renameSpeaker(int64_t id, const std::string& name);

    bool operator==(const Transcript&) const = default;
};

// JSON form (the transcript file and the JSON export). Encoding throws
// json::EncodeError for NaN or infinite times; decoding throws json::DecodeError.
nlohmann::json toJson(const Word&);
nlohmann::json toJson(const Segment&);
nlohmann::json toJson(const Speaker&);
nlohmann::json toJson(const TranscriptionMetrics&);
nlohmann::json toJson(const Transcript&);
Word wordFromJson(const nlohmann::json&);
Segment segmentFromJson(const nlohmann::json&);
Speaker speakerFromJson(const nlohmann::json&);
TranscriptionMetrics metricsFromJson(const nlohmann::json&);
Transcript transcriptFromJson(const nlohmann::json&);

// The file form: compact UTF-8 JSON.
std::string encodeTranscript(const Transcript&);
Transcript decodeTranscript(std::string_view text);

}  // namespace quorilo::stt
