/*
 * Turns model descriptors into JSON and back, and provides their display name, language test and
 * hash. Reading is strict: modelDescriptorFromJson() fetches the fields one after the other and
 * requireTier() turns a number without a tier into a decode error, so a descriptor is returned
 * only when complete. A field added to the struct has to be added to both JSON functions and to
 * the hash.
 */
#include "stt/model_descriptor.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include "stt/json_util.h"
#include "stt/stt_language.h"

namespace quorilo::stt {

std::string ModelDescriptor::shownName() const {
    // Drops every "(<digits> MB)" together with the blanks before it.
    const std::string& name = displayName;
    std::string out;
    size_t i = 0;
    // At each position this looks past blanks for the size. "Base (142 MB) v2" becomes "Base v2":
    // the match starts at the blank before the bracket and the blank after it stays. Without a
    // match just one character is copied, so "Base (beta)" comes through unchanged, blanks
    // included.
    while (i < name.size()) {
        size_t j = i;
        while (j < name.size() && std::isspace(static_cast<unsigned char>(name[j]))) ++j;
        if (j < name.size() && name[j] == '(') {
            size_t k = j + 1;
            while (k < name.size() && std::isdigit(static_cast<unsigned char>(name[k]))) ++k;
            if (k > j + 1 && name.compare(k, 4, " MB)") == 0) {
                i = k + 4;
                continue;
            }
        }
        out += name[i++];
    }
    return out;
}

bool ModelDescriptor::supports(const std::optional<std::string>& language) const {
    if (!language || !languages) return true;
    const std::string b = STTLanguage::base(*language);
    return std::find(languages->begin(), languages->end(), b) != languages->end();
}

std::optional<ModelDescriptor::Tier> tierFromRaw(int64_t raw) {
    // Checked at 64 bits, before the cast to the int-based enum could cut a large value down to
    // one that looks valid.
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<ModelDescriptor::Tier>(raw);
}

namespace {
ModelDescriptor::Tier requireTier(const nlohmann::json& j, std::string_view key) {
    int64_t raw = json::requireInt(j, key);
    auto t = tierFromRaw(raw);
    if (!t)
        throw json::DecodeError("\"" + std::string(key) + "\": no tier has the raw value " +
                                std::to_string(raw));
    return *t;
}
}  // namespace

nlohmann::json toJson(const ModelDescriptor& m) {
    nlohmann::json j{
        {"engineId", m.engineId},
        {"variant", m.variant},
        {"displayName", m.displayName},
        {"sizeMB", m.sizeMB},
        {"quality", rawValue(m.quality)},
        {"speed", rawValue(m.speed)},
        {"minMemory", rawValue(m.minMemory)},
        {"notes", m.notes},
    };
    if (m.languages) j["languages"] = *m.languages;
    return j;
}

ModelDescriptor modelDescriptorFromJson(const nlohmann::json& j) {
    json::requireObject(j, "ModelDescriptor");
    ModelDescriptor m;
    m.engineId = json::requireString(j, "engineId");
    m.variant = json::requireString(j, "variant");
    m.displayName = json::requireString(j, "displayName");
    m.sizeMB = json::requireInt(j, "sizeMB");
    // An empty array is kept as an empty list, which differs from no list: supports() then refuses
    // every given language instead of accepting them all.
    if (json::hasValue(j, "languages")) {
        const auto& list = json::requireArray(j, "languages");
        std::vector<std::string> codes;
        codes.reserve(list.size());
        for (const auto& code : list) codes.push_back(json::toString(code, "languages"));
        m.languages = std::move(codes);
    }
    m.quality = requireTier(j, "quality");
    m.speed = requireTier(j, "speed");
    m.minMemory = memoryClassFromJson(json::requireKey(j, "minMemory"));
    m.notes = json::requireString(j, "notes");
    return m;
}

}  // namespace quorilo::stt

size_t std::hash<quorilo::stt::ModelDescriptor>::operator()(
    const quorilo::stt::ModelDescriptor& m) const noexcept {
    size_t h = 0;
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    std::hash<std::string> str;
    mix(str(m.engineId));
    mix(str(m.variant));
    mix(str(m.displayName));
    mix(std::hash<int64_t>{}(m.sizeMB));
    // Presence and length go in before the codes, so that no list and an empty list feed different
    // values into the hash. Equal descriptors hash alike since the fields mixed here are those the
    // defaulted comparison uses.
    mix(m.languages.has_value());
    if (m.languages) {
        mix(m.languages->size());
        for (const auto& code : *m.languages) mix(str(code));
    }
    mix(static_cast<size_t>(m.quality));
    mix(static_cast<size_t>(m.speed));
    mix(static_cast<size_t>(m.minMemory));
    mix(str(m.notes));
    return h;
}
