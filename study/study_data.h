#pragma once
// The study file's records: cards with their spaced-repetition state, quiz
// scores, courses with weekly class slots, highlights, study days and the notes
// whose cards have been drafted. Times are milliseconds since 1970.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "study/card_kind.h"

namespace quorilo::study {

struct SrsState {
    double ease = 2.5;
    int64_t intervalDays = 0;
    int64_t reps = 0;
    int64_t lapses = 0;
    int64_t dueAt = 0;
    int64_t lastReviewAt = 0;
    bool operator==(const SrsState&) const = default;
};

struct StudyCard {
    std::string id;
    int64_t noteId = 0;
    std::string front;
    std::string back;
    int64_t atMs = -1;
    CardKind kind = CardKind::manual;
    SrsState srs;
    int64_t createdAt = 0;
    bool operator==(const StudyCard&) const = default;
};

// One weekly class time; the program only keeps these values.
struct ClassSlot {
    int64_t day = 0;
    int64_t startMin = 0;
    int64_t endMin = 0;
    std::string room;
    bool operator==(const ClassSlot&) const = default;
};

struct Course {
    int64_t folderId = 0;
    std::vector<ClassSlot> classSlots;  // "slots" in the file (a Qt keyword in C++)
    std::string teacher;
    bool operator==(const Course&) const = default;
};

struct QuizScore {
    int64_t noteId = 0;
    int64_t correct = 0;
    int64_t total = 0;
    int64_t at = 0;
    bool operator==(const QuizScore&) const = default;
};

struct StudyData {
    std::vector<Course> courses;
    std::vector<StudyCard> cards;  // in the order they were added
    std::vector<QuizScore> quizzes;
    std::set<std::string> highlights;
    std::set<int64_t> studyDays;
    std::set<int64_t> generated;  // notes whose cards have been drafted

    std::vector<StudyCard> cardsOf(int64_t noteId) const;
    bool operator==(const StudyData&) const = default;
};

// The file form: compact UTF-8 JSON, every key required on reading. Decoding
// throws stt::json::DecodeError; encoding throws stt::json::EncodeError for a
// non-finite ease.
nlohmann::json toJson(const StudyData& data);
StudyData studyDataFromJson(const nlohmann::json& j);

}  // namespace quorilo::study
