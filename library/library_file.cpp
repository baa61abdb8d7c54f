/*
 * Converts the note library between its in-memory structs and JSON text. encodeLibrary builds one
 * JSON array per collection through the toJson overloads and dumps both as one object;
 * decodeLibrary parses the text and rebuilds the elements through noteFromJson and folderFromJson.
 * Fields are checked as they are read, and an exception from any of them leaves decodeLibrary, so
 * the caller gets a complete LibraryStored or none. The functions share no state, but the two
 * directions must agree on key names and on which keys may be absent.
 */
#include "library/library_file.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "stt/json_util.h"

namespace quorilo::library {

namespace json = stt::json;
using Json = nlohmann::json;

namespace {
// Text that parseIso8601 cannot read becomes a DecodeError naming the key, the same exception type
// as for an unknown status or a bad color.
Date requireDate(const Json& obj, std::string_view key) {
    auto d = parseIso8601(json::requireString(obj, key));
    if (!d) throw json::DecodeError("\"" + std::string(key) + "\": expected an ISO-8601 date");
    return *d;
}
// Absent and malformed are kept apart: no string gives nullopt, but a string that does not parse
// throws. Otherwise a note with a damaged trashedAt would load as if it had none.
std::optional<Date> optionalDate(const Json& obj, std::string_view key) {
    auto s = json::optionalString(obj, key);
    if (!s) return std::nullopt;
    auto d = parseIso8601(*s);
    if (!d) throw json::DecodeError("\"" + std::string(key) + "\": expected an ISO-8601 date");
    return d;
}
// For values JSON can hold as they are. trashedAt and rtf do not go through here because they need
// a conversion or a finite check first.
template <typename T>
void putOptional(Json& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}
}  // namespace

Json toJson(const Note& n) {
    // progress passes through json::finite because JSON has no notation for NaN or infinity:
    // nlohmann would dump one as null, while noteFromJson reads progress as a required number.
    Json j = {{"id", n.id},
              {"title", n.title},
              {"createdAt", iso8601(n.createdAt)},
              {"durationMs", n.durationMs},
              {"pinned", n.pinned},
              {"protected", n.isProtected},
              {"status", std::string(toString(n.status))},
              {"progress", json::finite(n.progress, "progress")},
              {"memo", n.memo},
              {"bookmarks", n.bookmarks},
              {"preview", n.preview},
              {"tags", n.tags},
              {"audioBytes", n.audioBytes}};
    putOptional(j, "audioFile", n.audioFile);
    putOptional(j, "folderId", n.folderId);
    if (n.trashedAt) j["trashedAt"] = iso8601(*n.trashedAt);
    putOptional(j, "error", n.error);
    putOptional(j, "language", n.language);
    putOptional(j, "modelId", n.modelId);
    if (n.rtf) j["rtf"] = json::finite(*n.rtf, "rtf");
    putOptional(j, "detectedLanguage", n.detectedLanguage);
    return j;
}

Json toJson(const Folder& f) {
    Json j = {{"id", f.id}, {"name", f.name}, {"color", f.color}, {"createdAt", iso8601(f.createdAt)}};
    putOptional(j, "icon", f.icon);
    return j;
}

Note noteFromJson(const Json& j) {
    json::requireObject(j, "note");
    Note n;
    n.id = json::requireInt(j, "id");
    n.title = json::requireString(j, "title");
    n.createdAt = requireDate(j, "createdAt");
    n.durationMs = json::requireInt(j, "durationMs");
    n.audioFile = json::optionalString(j, "audioFile");
    n.folderId = json::optionalInt(j, "folderId");
    n.pinned = json::requireBool(j, "pinned");
    n.isProtected = json::requireBool(j, "protected");
    n.trashedAt = optionalDate(j, "trashedAt");
    // A status name that is not recognised fails the note instead of falling back to a default, so
    // a new status must be known to transcriptStatusFromString before files contain it.
    auto status = transcriptStatusFromString(json::requireString(j, "status"));
    if (!status) throw json::DecodeError("\"status\": unknown value");
    n.status = *status;
    n.progress = json::requireNumber(j, "progress");
    n.error = json::optionalString(j, "error");
    n.language = json::optionalString(j, "language");
    n.modelId = json::optionalString(j, "modelId");
    n.memo = json::requireString(j, "memo");
    for (const auto& b : json::requireArray(j, "bookmarks")) n.bookmarks.push_back(json::toInt(b, "bookmarks"));
    n.preview = json::requireString(j, "preview");
    n.rtf = json::optionalNumber(j, "rtf");
    for (const auto& t : json::requireArray(j, "tags")) n.tags.push_back(json::toString(t, "tags"));
    n.audioBytes = json::requireInt(j, "audioBytes");
    n.detectedLanguage = json::optionalString(j, "detectedLanguage");
    return n;
}

Folder folderFromJson(const Json& j) {
    json::requireObject(j, "folder");
    Folder f;
    f.id = json::requireInt(j, "id");
    f.name = json::requireString(j, "name");
    // Read as 64 bits so that the range is tested before narrowing: 4294967295 is accepted, while
    // 4294967296 would become 0 in the cast and -1 would become 4294967295.
    int64_t color = json::requireInt(j, "color");
    if (color < 0 || color > std::numeric_limits<uint32_t>::max()) throw json::DecodeError("\"color\": out of range");
    f.color = static_cast<uint32_t>(color);
    f.createdAt = requireDate(j, "createdAt");
    f.icon = json::optionalString(j, "icon");
    return f;
}

std::string encodeLibrary(const LibraryStored& s) {
    // Created as an array so that an empty collection is written as []. A default Json is null,
    // and decodeLibrary asks for an array.
    Json notes = Json::array();
    for (const auto& n : s.notes) notes.push_back(toJson(n));
    Json folders = Json::array();
    for (const auto& f : s.folders) folders.push_back(toJson(f));
    return json::dumpCompact(Json{{"notes", std::move(notes)}, {"folders", std::move(folders)}});
}

LibraryStored decodeLibrary(std::string_view text) {
    Json j = json::parse(text);
    json::requireObject(j, "library");
    LibraryStored s;
    const Json& notes = json::requireArray(j, "notes");
    const Json& folders = json::requireArray(j, "folders");
    s.notes.reserve(notes.size());
    for (const auto& n : notes) s.notes.push_back(noteFromJson(n));
    for (const auto& f : folders) s.folders.push_back(folderFromJson(f));
    return s;
}

}  // namespace quorilo::library
