/*
 * Converts the study data to JSON and back, one helper per record type. Writing and reading use
 * the same key names, so a key changed on one side alone makes saved files unreadable. Reading
 * builds a fresh value and throws at the first missing key, wrong type or unknown card kind, so a
 * caller gets either the complete data or none of it.
 */
#include "study/study_data.h"

#include "stt/json_util.h"

namespace quorilo::study {

namespace json = stt::json;
using Json = nlohmann::json;

// Returns copies in stored order after a scan of all cards; changing them does not change the
// stored data. An unknown note gives an empty list.
std::vector<StudyCard> StudyData::cardsOf(int64_t noteId) const {
    std::vector<StudyCard> out;
    for (const auto& c : cards) {
        if (c.noteId == noteId) out.push_back(c);
    }
    return out;
}

namespace {

Json toJson(const SrsState& s) {
    // JSON has no form for NaN or infinity; the library would write null, which requireNumber
    // could not read back as a number.
    return Json{{"ease", json::finite(s.ease, "ease")}, {"intervalDays", s.intervalDays}, {"reps", s.reps},
                {"lapses", s.lapses},                   {"dueAt", s.dueAt},               {"lastReviewAt", s.lastReviewAt}};
}

Json toJson(const StudyCard& c) {
    // The kind is stored as text, so reordering the enumerators does not change the meaning of
    // existing files.
    return Json{{"id", c.id},     {"noteId", c.noteId},          {"front", c.front},    {"back", c.back},
                {"atMs", c.atMs}, {"kind", toString(c.kind)},    {"srs", toJson(c.srs)}, {"createdAt", c.createdAt}};
}

Json toJson(const Course& c) {
    Json slots = Json::array();
    for (const auto& s : c.classSlots)
        slots.push_back(Json{{"day", s.day}, {"startMin", s.startMin}, {"endMin", s.endMin}, {"room", s.room}});
    return Json{{"folderId", c.folderId}, {"slots", std::move(slots)}, {"teacher", c.teacher}};
}

SrsState srsFromJson(const Json& j) {
    json::requireObject(j, "srs");
    // Values are assigned by position, so their order must follow the members of SrsState. Most
    // are integers, and swapping two of them would compile without an error.
    return SrsState{json::requireNumber(j, "ease"), json::requireInt(j, "intervalDays"), json::requireInt(j, "reps"),
                    json::requireInt(j, "lapses"),  json::requireInt(j, "dueAt"),        json::requireInt(j, "lastReviewAt")};
}

StudyCard cardFromJson(const Json& j) {
    json::requireObject(j, "card");
    StudyCard c;
    c.id = json::requireString(j, "id");
    c.noteId = json::requireInt(j, "noteId");
    c.front = json::requireString(j, "front");
    c.back = json::requireString(j, "back");
    c.atMs = json::requireInt(j, "atMs");
    const std::string kind = json::requireString(j, "kind");
    const auto k = cardKindFromString(kind);
    // An unknown kind rejects the whole file instead of turning the card into a manual one, which
    // the next save would make permanent.
    if (!k) throw json::DecodeError("unknown card kind: " + kind);
    c.kind = *k;
    c.srs = srsFromJson(json::requireKey(j, "srs"));
    c.createdAt = json::requireInt(j, "createdAt");
    return c;
}

Course courseFromJson(const Json& j) {
    json::requireObject(j, "course");
    Course c;
    c.folderId = json::requireInt(j, "folderId");
    for (const auto& s : json::requireArray(j, "slots")) {
        json::requireObject(s, "slot");
        // Filled by position as well: day, startMin, endMin, room, as ClassSlot declares them.
        c.classSlots.push_back(ClassSlot{json::requireInt(s, "day"), json::requireInt(s, "startMin"),
                                    json::requireInt(s, "endMin"), json::requireString(s, "room")});
    }
    c.teacher = json::requireString(j, "teacher");
    return c;
}

}  // namespace

// Cards, courses and quizzes keep their order. The three sets are written in ascending order, so
// equal data gives equal output whatever the order of insertion.
Json toJson(const StudyData& d) {
    Json courses = Json::array(), cards = Json::array(), quizzes = Json::array();
    for (const auto& c : d.courses) courses.push_back(toJson(c));
    for (const auto& c : d.cards) cards.push_back(toJson(c));
    for (const auto& q : d.quizzes)
        quizzes.push_back(Json{{"noteId", q.noteId}, {"correct", q.correct}, {"total", q.total}, {"at", q.at}});
    return Json{{"courses", std::move(courses)},
                {"cards", std::move(cards)},
                {"quizzes", std::move(quizzes)},
                {"highlights", Json(d.highlights)},
                {"studyDays", Json(d.studyDays)},
                {"generated", Json(d.generated)}};
}

// An empty collection must still be present as an empty array; a missing key is an error.
StudyData studyDataFromJson(const Json& j) {
    json::requireObject(j, "study data");
    StudyData d;
    for (const auto& c : json::requireArray(j, "courses")) d.courses.push_back(courseFromJson(c));
    for (const auto& c : json::requireArray(j, "cards")) d.cards.push_back(cardFromJson(c));
    for (const auto& q : json::requireArray(j, "quizzes")) {
        json::requireObject(q, "quiz");
        // By position again: noteId, correct, total, at.
        d.quizzes.push_back(QuizScore{json::requireInt(q, "noteId"), json::requireInt(q, "correct"),
                                      json::requireInt(q, "total"), json::requireInt(q, "at")});
    }
    // Repeated entries in these last three arrays merge without an error: studyDays [5,3,5] is
    // read as {3,5}.
    for (const auto& h : json::requireArray(j, "highlights")) d.highlights.insert(json::toString(h, "highlights"));
    for (const auto& s : json::requireArray(j, "studyDays")) d.studyDays.insert(json::toInt(s, "studyDays"));
    for (const auto& g : json::requireArray(j, "generated")) d.generated.insert(json::toInt(g, "generated"));
    return d;
}

}  // namespace quorilo::study
