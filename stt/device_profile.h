#pragma once
// A snapshot of the machine the toolkit runs on. Its memory class decides which
// speech models may be offered, installed and chosen.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace quorilo::stt {

struct DeviceProfile {
    // Ordered by raw value: a class is at least another when its raw value is not smaller.
    enum class MemoryClass : int { low = 0, medium = 1, high = 2, veryHigh = 3 };

    std::string machine;          // hardware model name; "unknown" when the system gives none
    std::string osName;           // "Linux"
    std::string osVersion;        // kernel release as major.minor.patch
    double physicalMemoryGB = 0;  // installed memory in units of 2^30 bytes
    int64_t processorCount = 0;
    bool isSimulator = false;
    bool isLowPowerMode = false;

    // low below 3.5 GB, medium below 5.5, high below 7.5, else veryHigh.
    MemoryClass memoryClass() const;
    // The operating system's speech analyser; Linux has none.
    bool supportsSpeechAnalyzer() const { return false; }

    bool operator==(const DeviceProfile&) const = default;

    // Where `current` reads the machine from. Tests point `root` at a fake tree
    // holding the same relative paths as the real system.
    struct Sources {
        std::filesystem::path root = "/";
        // uname(2) release text; none reads the running kernel's.
        std::optional<std::string> kernelRelease;
        // Processor count; none asks sysconf.
        std::optional<int64_t> processorCount;
    };

    // A new snapshot read from the system at each call; nothing is cached.
    static DeviceProfile current();
    static DeviceProfile current(const Sources& sources);
};

// The class for a raw value; none outside 0...3.
std::optional<DeviceProfile::MemoryClass> memoryClassFromRaw(int64_t raw);
inline int rawValue(DeviceProfile::MemoryClass c) {
    return static_cast<int>(c);
}
std::string_view toString(DeviceProfile::MemoryClass c);

// "major.minor.patch" from a kernel release such as "6.1.0-13-amd64" or "5.15";
// missing or unreadable parts are 0.
std::string osVersionFromRelease(std::string_view release);

// JSON: the profile as an object with all seven keys (all required when read);
// a memory class as its bare raw integer.
nlohmann::json toJson(const DeviceProfile& profile);
DeviceProfile deviceProfileFromJson(const nlohmann::json& j);
nlohmann::json toJson(DeviceProfile::MemoryClass c);
DeviceProfile::MemoryClass memoryClassFromJson(const nlohmann::json& j);

}  // namespace quorilo::stt

template <>
struct std::hash<quorilo::stt::DeviceProfile> {
    size_t operator()(const quorilo::stt::DeviceProfile& p) const noexcept;
};
