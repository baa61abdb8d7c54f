#pragma once
// The library file, library.json: {"notes": [...], "folders": [...]}, compact,
// dates as ISO-8601 UTC strings with whole seconds, optional fields left out
// when none. Reading is all or nothing: one bad note makes the whole file
// unreadable (json::DecodeError). Writing refuses non-finite numbers
// (json::EncodeError) instead of producing a file that could not be read back.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "library/note.h"

namespace quorilo::library {

struct LibraryStored {
    std::vector<Note> notes;
    std::vector<Folder> folders;
};

nlohmann::json toJson(const Note& n);
nlohmann::json toJson(const Folder& f);
Note noteFromJson(const nlohmann::json& j);
Folder folderFromJson(const nlohmann::json& j);

std::string encodeLibrary(const LibraryStored& s);
LibraryStored decodeLibrary(std::string_view text);

}  // namespace quorilo::library
