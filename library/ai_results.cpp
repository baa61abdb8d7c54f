/*
 * Turns AI results into compact JSON text and back, and reads them from a file. Encoder and
 * decoder name the same keys separately, so a key changed in one must change in the other.
 * Decoding throws, while the file reader catches standard exceptions and returns their message
 * beside an empty list.
 */
#include "library/ai_results.h"

#include <nlohmann/json.hpp>

#include "library/atomic_file.h"
#include "stt/json_util.h"
#include "stt/private_temp.h"

namespace quorilo::library {

namespace json = stt::json;
using Json = nlohmann::json;

AIItem AIItem::make(std::string task, std::optional<std::string> input, std::string text, const Clock& clock) {
    return AIItem{stt::newUUID(), std::move(task), std::move(input), std::move(text), clock()};
}

std::string encodeAIResults(const AIResults& r) {
    Json items = Json::array();
    for (const auto& i : r.items) {
        Json j = {{"id", i.id},
                  {"task", i.task},
                  {"text", i.text},
                  {"createdAt", json::finite(secondsSinceReferenceDate(i.createdAt), "createdAt")}};
        // An absent input leaves the key out; an empty string is still written.
        if (i.input) j["input"] = *i.input;
        items.push_back(std::move(j));
    }
    return json::dumpCompact(Json{{"items", std::move(items)}});
}

AIResults decodeAIResults(std::string_view text) {
    Json j = json::parse(text);
    json::requireObject(j, "results");
    AIResults r;
    for (const auto& e : json::requireArray(j, "items")) {
        json::requireObject(e, "item");
        AIItem i;
        i.id = json::requireString(e, "id");
        i.task = json::requireString(e, "task");
        i.input = json::optionalString(e, "input");
        i.text = json::requireString(e, "text");
        auto d = dateFromReferenceSeconds(json::requireNumber(e, "createdAt"));
        // One bad date fails the whole decode, so the items already read are dropped too.
        if (!d) throw json::DecodeError("\"createdAt\": out of range");
        i.createdAt = *d;
        r.items.push_back(std::move(i));
    }
    return r;
}

AIResultsRead readAIResults(const std::filesystem::path& file) {
    AIResultsRead out;
    try {
        auto text = readWholeFile(file);
        // No text is not an error: results stay empty and problem is left untouched.
        if (text) out.results = decodeAIResults(*text);
    } catch (const std::exception& e) {
        out.results = {};
        out.problem = e.what();
    }
    return out;
}

}  // namespace quorilo::library

size_t std::hash<quorilo::library::AIItem>::operator()(const quorilo::library::AIItem& i) const noexcept {
    size_t h = std::hash<std::string>{}(i.id);
    // Each step depends on the hash so far, so swapping task and text normally changes the result.
    auto mix = [&](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(i.task));
    // A fixed value stands in for an absent input.
    mix(i.input ? std::hash<std::string>{}(*i.input) : 0x51ed);
    mix(std::hash<std::string>{}(i.text));
    mix(std::hash<int64_t>{}(quorilo::library::msSince1970(i.createdAt)));
    return h;
}
