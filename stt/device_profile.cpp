/*
 * Takes a snapshot of the machine from kernel and firmware files under a given root, with uname
 * and sysconf filling in what the files or the caller do not give. The helpers turn missing or odd
 * files into plain fallbacks, so a profile still comes out with "unknown" or 0 in it. The rest
 * sorts the memory size into classes, carries profiles and classes through JSON, and hashes a
 * profile for use as a key.
 */
#include "stt/device_profile.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <fstream>
#include <functional>
#include <sstream>

#include "stt/installed_memory.h"
#include "stt/json_util.h"

namespace quorilo::stt {

namespace fs = std::filesystem;

namespace {

// None means the file could not be opened; a file that opens but holds nothing gives an empty
// string, which callers must handle themselves.
std::optional<std::string> readSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    char buf[4096];
    // These are tiny kernel files; a bound keeps a surprise (a fifo, a huge file) harmless.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        // The last, short read sets the stream's fail state but still has bytes to count, so
        // gcount keeps the tail. The next read counts 0 and ends the loop.
        text.append(buf, static_cast<size_t>(in.gcount()));
        // Checked after each block, so the text can pass the bound by up to one block: 16 full
        // blocks make exactly 65536 and go on, the 17th stops at 69632.
        if (text.size() > 65536) break;
    }
    return text;
}

std::string trimmed(std::string s) {
    // The device-tree model ends in a NUL; DMI strings end in a newline.
    auto end = s.find('\0');
    // This comes before the trimming because isspace does not count NUL as a space, so a trailing
    // NUL would shield any blanks before it.
    if (end != std::string::npos) s.resize(end);
    size_t b = 0;
    while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    size_t e = s.size();
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    // For a string of blanks only, b and e both equal the size, and substr at the size is still
    // valid and gives an empty string.
    return s.substr(b, e - b);
}

// The machine's model name: DMI on PCs, the device tree on boards.
std::string readMachine(const fs::path& root) {
    // The paths have no leading slash: joining an absolute path to root would replace root and
    // read the real system from a fake tree.
    for (const char* rel :
         {"sys/class/dmi/id/product_name", "proc/device-tree/model", "sys/firmware/devicetree/base/model"}) {
        if (auto text = readSmallFile(root / rel)) {
            std::string name = trimmed(*text);
            // A file that exists but is blank counts as no answer, and the next path is tried.
            if (!name.empty()) return name;
        }
    }
    return "unknown";
}

// MemTotal of /proc/meminfo in bytes, else sysconf's page count; 0 when neither is known.
double readMemTotalBytes(const fs::path& root, bool realSystem) {
    if (auto text = readSmallFile(root / "proc/meminfo")) {
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("MemTotal:", 0) != 0) continue;
            // Skips the 9 characters of "MemTotal:"; the extraction passes over the blanks and
            // leaves the unit unread. "MemTotal: 16303428 kB" gives 16303428 * 1024 = 16694710272
            // bytes.
            std::istringstream fields(line.substr(9));
            double kib = 0;
            if (fields >> kib && kib > 0) return kib * 1024.0;
        }
    }
    // Under a fake root, sysconf would report the host's memory instead of the tree's, so the
    // answer there is 0.
    if (!realSystem) return 0;
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long size = ::sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, hence the checks. Converting before multiplying keeps the
    // product from overflowing a long.
    return pages > 0 && size > 0 ? static_cast<double>(pages) * static_cast<double>(size) : 0;
}

// The installed memory in bytes: the firmware's memory-device table where it is
// readable (root only on most systems), else MemTotal rounded up to the size it stands for.
double readInstalledMemoryBytes(const fs::path& root, bool realSystem) {
    // Read first because it serves twice: as the lower limit a firmware table must reach, and as
    // the fallback. When it is 0, any size the table yields is accepted.
    const double memTotal = readMemTotalBytes(root, realSystem);
    if (auto table = readSmallFile(root / "sys/firmware/dmi/tables/DMI")) {
        // A table that lists less than the kernel sees is missing devices.
        if (auto installed = InstalledMemory::fromSmbiosTable(*table); installed && *installed >= memTotal)
            return static_cast<double>(*installed);
    }
    return memTotal > 0 ? static_cast<double>(InstalledMemory::fromMemTotal(static_cast<uint64_t>(memTotal)))
                        : 0;
}

// Low-power mode: the firmware's platform profile set to "low-power", or the
// power-profiles daemon's saved profile "power-saver".
bool readLowPowerMode(const fs::path& root) {
    if (auto text = readSmallFile(root / "sys/firmware/acpi/platform_profile")) {
        // Any other profile does not settle the matter; the daemon's file is still asked.
        if (trimmed(*text) == "low-power") return true;
    }
    if (auto text = readSmallFile(root / "var/lib/power-profiles-daemon/state.ini")) {
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            line = trimmed(line);
            // The first Profile= line decides, whatever follows it in the file.
            if (line.rfind("Profile=", 0) == 0) return trimmed(line.substr(8)) == "power-saver";
        }
    }
    return false;
}

}  // namespace

// Each limit belongs to the class above it, so exactly 3.5 is medium. An unknown size of 0 lands
// in low.
DeviceProfile::MemoryClass DeviceProfile::memoryClass() const {
    if (physicalMemoryGB < 3.5) return MemoryClass::low;
    if (physicalMemoryGB < 5.5) return MemoryClass::medium;
    if (physicalMemoryGB < 7.5) return MemoryClass::high;
    return MemoryClass::veryHigh;
}

// Reads up to three numbers separated by dots and stops at the first thing that does not fit.
// "6.1.0-13-amd64" stops at the dash after 6, 1, 0 and gives "6.1.0"; "5.15" runs out after two
// and gives "5.15.0".
std::string osVersionFromRelease(std::string_view release) {
    int64_t parts[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        const char* first = release.data() + pos;
        const char* last = release.data() + release.size();
        int64_t value = 0;
        auto [ptr, ec] = std::from_chars(first, last, value);
        // from_chars accepts a minus sign, so negative values are turned away here. A number too
        // large for int64_t sets ec, and the part keeps its 0.
        if (ec != std::errc() || ptr == first || value < 0) break;
        parts[i] = value;
        pos = static_cast<size_t>(ptr - release.data());
        // Testing the size first keeps the index in range. After "5." pos equals the size, so the
        // next round parses an empty range and breaks.
        if (pos >= release.size() || release[pos] != '.') break;
        ++pos;
    }
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

DeviceProfile DeviceProfile::current() {
    return current(Sources{});
}

DeviceProfile DeviceProfile::current(const Sources& sources) {
    // Compares the path as written, so only "/" itself allows the sysconf memory fallback.
    const bool realSystem = sources.root == fs::path("/");
    DeviceProfile p;
    p.machine = readMachine(sources.root);
    p.osName = "Linux";
    std::string release;
    if (sources.kernelRelease) {
        release = *sources.kernelRelease;
    } else {
        struct utsname u {};
        // If uname fails, release stays empty and the version becomes "0.0.0".
        if (::uname(&u) == 0) release = u.release;
    }
    p.osVersion = osVersionFromRelease(release);
    p.physicalMemoryGB = readInstalledMemoryBytes(sources.root, realSystem) / 1073741824.0;
    if (sources.processorCount) {
        p.processorCount = *sources.processorCount;
    } else {
        long n = ::sysconf(_SC_NPROCESSORS_ONLN);
        // sysconf may give -1; a running program has at least one processor.
        p.processorCount = n > 0 ? n : 1;
    }
    p.isSimulator = false;
    p.isLowPowerMode = readLowPowerMode(sources.root);
    return p;
}

std::optional<DeviceProfile::MemoryClass> memoryClassFromRaw(int64_t raw) {
    // The cast below does not check its value, so these bounds must change along with the
    // enumerators.
    if (raw < 0 || raw > 3) return std::nullopt;
    return static_cast<DeviceProfile::MemoryClass>(raw);
}

std::string_view toString(DeviceProfile::MemoryClass c) {
    switch (c) {
        case DeviceProfile::MemoryClass::low:
            return "low";
        case DeviceProfile::MemoryClass::medium:
            return "medium";
        case DeviceProfile::MemoryClass::high:
            return "high";
        case DeviceProfile::MemoryClass::veryHigh:
            return "veryHigh";
    }
    // Reached only by a value cast from outside the enumerators.
    return "unknown";
}

nlohmann::json toJson(DeviceProfile::MemoryClass c) {
    return rawValue(c);
}

DeviceProfile::MemoryClass memoryClassFromJson(const nlohmann::json& j) {
    int64_t raw = json::toInt(j, "memoryClass");
    auto c = memoryClassFromRaw(raw);
    if (!c) throw json::DecodeError("\"memoryClass\": no class has the raw value " + std::to_string(raw));
    return *c;
}

// The keys must match those deviceProfileFromJson() requires, or a written profile cannot be read
// back.
nlohmann::json toJson(const DeviceProfile& p) {
    return nlohmann::json{
        {"machine", p.machine},
        {"osName", p.osName},
        {"osVersion", p.osVersion},
        {"physicalMemoryGB", json::finite(p.physicalMemoryGB, "physicalMemoryGB")},
        {"processorCount", p.processorCount},
        {"isSimulator", p.isSimulator},
        {"isLowPowerMode", p.isLowPowerMode},
    };
}

DeviceProfile deviceProfileFromJson(const nlohmann::json& j) {
    json::requireObject(j, "DeviceProfile");
    DeviceProfile p;
    p.machine = json::requireString(j, "machine");
    p.osName = json::requireString(j, "osName");
    p.osVersion = json::requireString(j, "osVersion");
    p.physicalMemoryGB = json::requireNumber(j, "physicalMemoryGB");
    p.processorCount = json::requireInt(j, "processorCount");
    p.isSimulator = json::requireBool(j, "isSimulator");
    p.isLowPowerMode = json::requireBool(j, "isLowPowerMode");
    return p;
}

}  // namespace quorilo::stt

// Covers the same fields as the defaulted operator==. A field added to the profile can be left out
// here without breaking lookups, but one that equality ignores must not be mixed in, since equal
// profiles need equal hashes.
size_t std::hash<quorilo::stt::DeviceProfile>::operator()(
    const quorilo::stt::DeviceProfile& p) const noexcept {
    size_t h = 0;
    // Each step folds in shifted copies of the running hash, so the order of the fields matters
    // and swapping two strings normally changes the result.
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(p.machine));
    mix(std::hash<std::string>{}(p.osName));
    mix(std::hash<std::string>{}(p.osVersion));
    mix(std::hash<double>{}(p.physicalMemoryGB));
    mix(std::hash<int64_t>{}(p.processorCount));
    mix(std::hash<bool>{}(p.isSimulator));
    mix(std::hash<bool>{}(p.isLowPowerMode));
    return h;
}
