#pragma once
// One speech model: which engine runs it, how large its download is, which
// languages it covers, how good and fast it is and how much memory it needs.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stt/device_profile.h"

namespace quorilo::stt {

struct ModelDescriptor {
    // Ordered by raw value; higher is better for both quality and speed.
    enum class Tier : int { tiny = 0, fast = 1, balanced = 2, accurate = 3, best = 4 };

    std::string engineId;  // "apple.analyzer", "apple.speech" or a downloadable backend's id
    std::string variant;   // the model within its engine
    std::string displayName;
    int64_t sizeMB = 0;  // download size; 0 = comes with the system, needs no download
    std::optional<std::vector<std::string>> languages;  // lower-case base codes; none = any
    Tier quality = Tier::balanced;
    Tier speed = Tier::balanced;
    DeviceProfile::MemoryClass minMemory = DeviceProfile::MemoryClass::low;
    std::string notes;

    // engineId "/" variant; the model's identity everywhere (catalog key,
    // a note's model id, the preferred model).
    std::string id() const { return engineId + "/" + variant; }
    bool isBuiltIn() const { return sizeMB == 0; }
    // The name as lists and alerts show it, beside the size they show on their
    // own: the display name without its "(<n> MB)".
    std::string shownName() const;
    // True without a language or without a list; otherwise whether the list
    // holds the language's base (so "pt-BR", "PT_br" and "pt" all match "pt").
    bool supports(const std::optional<std::string>& language) const;

    bool operator==(const ModelDescriptor&) const = default;
};

std::optional<ModelDescriptor::Tier> tierFromRaw(int64_t raw);
inline int rawValue(ModelDescriptor::Tier t) {
    return static_cast<int>(t);
}

// JSON: keys are the field names; tiers and the memory class as raw integers;
// "languages" left out when absent, and read as absent when missing or null.
nlohmann::json toJson(const ModelDescriptor& m);
ModelDescriptor modelDescriptorFromJson(const nlohmann::json& j);

}  // namespace quorilo::stt

template <>
struct std::hash<quorilo::stt::ModelDescriptor> {
    size_t operator()(const quorilo::stt::ModelDescriptor& m) const noexcept;
};
