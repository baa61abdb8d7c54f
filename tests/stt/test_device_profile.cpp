#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "stt/device_profile.h"
#include "stt/installed_memory.h"
#include "stt/json_util.h"
#include "stt/memory_probe.h"
#include "support/test_env.h"

using namespace quorilo::stt;
using quorilo::test::ScratchDir;
using MC = DeviceProfile::MemoryClass;

namespace {
// Writes a file, making its folders.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    quorilo::test::writeFile(path, bytes);
}

DeviceProfile withMemory(double gb) {
    DeviceProfile p;
    p.physicalMemoryGB = gb;
    return p;
}

// A fake system tree for DeviceProfile::current.
DeviceProfile::Sources fakeSystem(const ScratchDir& dir) {
    DeviceProfile::Sources s;
    s.root = dir.path();
    s.kernelRelease = "6.1.0-13-amd64";
    s.processorCount = 4;
    return s;
}

std::string meminfo(uint64_t memTotalKiB) {
    return "MemTotal:       " + std::to_string(memTotalKiB) + " kB\nMemFree:          100 kB\n";
}

// One SMBIOS structure of `length` formatted bytes with the given little-endian
// 16-bit fields set, followed by one string (as real tables name each slot).
std::string smbios(uint8_t type, uint16_t handle, size_t length,
                   std::vector<std::pair<size_t, uint16_t>> fields) {
    std::string s(length, '\0');
    s[0] = static_cast<char>(type);
    s[1] = static_cast<char>(length);
    s[2] = static_cast<char>(handle & 0xFF);
    s[3] = static_cast<char>(handle >> 8);
    for (const auto& [at, value] : fields)
        for (size_t i = 0; i < 2; ++i) s[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return s + std::string("DIMM A\0\0", 8);
}

// A physical memory array of the given use (3 = system memory, 4 = video memory).
std::string memoryArray(uint16_t handle, uint8_t use) {
    std::string s = smbios(16, handle, 0x0F, {});
    s[0x05] = static_cast<char>(use);
    return s;
}

// A memory device of the array: size is the short size field (MiB, bit 15 for KiB,
// 0x7FFF for "see the extended size"), extendedMiB the field that follows it.
std::string memoryDevice(uint16_t handle, uint16_t array, uint16_t size, uint32_t extendedMiB = 0) {
    std::string s = smbios(17, handle, 0x28, {{0x04, array}, {0x0C, size}});
    for (size_t i = 0; i < 4; ++i) s[0x1C + i] = static_cast<char>((extendedMiB >> (8 * i)) & 0xFF);
    return s;
}

const std::string kEndOfTable = smbios(127, 0xFEFF, 4, {});
}  // namespace

TEST(DeviceProfile, MemoryClassThresholds) {
    const struct {
        double gb;
        MC expected;
    } cases[] = {
        {0, MC::low},        {3.49, MC::low},
        {3.5, MC::medium},   {4, MC::medium},
        {5.49, MC::medium},  {5.5, MC::high},
        {6, MC::high},       {7.49, MC::high},
        {7.5, MC::veryHigh}, {8589934592.0 / 1073741824.0, MC::veryHigh},
    };
    for (const auto& c : cases) EXPECT_EQ(withMemory(c.gb).memoryClass(), c.expected) << c.gb;
    EXPECT_LT(MC::low, MC::medium);
    EXPECT_GE(MC::veryHigh, MC::high);
}

TEST(DeviceProfile, ReadsFakeSystemTree) {
    ScratchDir dir;
    writeFile(dir / "proc/meminfo", "MemFree:  100 kB\nMemTotal:        8388608 kB\n");
    writeFile(dir / "sys/class/dmi/id/product_name", "ThinkPad X13\n");
    writeFile(dir / "sys/firmware/acpi/platform_profile", "low-power\n");
    DeviceProfile p = DeviceProfile::current(fakeSystem(dir));
    EXPECT_EQ(p.machine, "ThinkPad X13");
    EXPECT_EQ(p.osName, "Linux");
    EXPECT_EQ(p.osVersion, "6.1.0");
    EXPECT_DOUBLE_EQ(p.physicalMemoryGB, 8.0);
    EXPECT_EQ(p.memoryClass(), MC::veryHigh);
    EXPECT_EQ(p.processorCount, 4);
    EXPECT_FALSE(p.isSimulator);
    EXPECT_TRUE(p.isLowPowerMode);
    EXPECT_FALSE(p.supportsSpeechAnalyzer());

    // A board names itself in the device tree (NUL-terminated); the power
    // daemon's saved profile also counts as low-power mode.
    ScratchDir board;
    writeFile(board / "proc/device-tree/model", std::string("Raspberry Pi 4 Model B\0", 23));
    writeFile(board / "var/lib/power-profiles-daemon/state.ini", "[State]\nDriver=x\nProfile=power-saver\n");
    DeviceProfile b = DeviceProfile::current(fakeSystem(board));
    EXPECT_EQ(b.machine, "Raspberry Pi 4 Model B");
    EXPECT_TRUE(b.isLowPowerMode);

    // Nothing to read: "unknown", no memory, not low power.
    ScratchDir empty;
    writeFile(empty / "var/lib/power-profiles-daemon/state.ini", "[State]\nProfile=balanced\n");
    DeviceProfile e = DeviceProfile::current(fakeSystem(empty));
    EXPECT_EQ(e.machine, "unknown");
    EXPECT_EQ(e.physicalMemoryGB, 0);
    EXPECT_FALSE(e.isLowPowerMode);
}

// MemTotal lies below the installed memory by what firmware, kernel and an
// integrated GPU reserve; the class must follow what the machine has installed.
TEST(DeviceProfile, InstalledMemoryFromMeminfoAndFirmwareTable) {
    const std::string laptop8 = memoryArray(0x1000, 3) + memoryDevice(0x1100, 0x1000, 4096) +
                                memoryDevice(0x1101, 0x1000, 4096) + memoryArray(0x2000, 4) +
                                memoryDevice(0x2100, 0x2000, 512) + kEndOfTable;
    const std::string server64 = memoryArray(0x1000, 3) + memoryDevice(0x1100, 0x1000, 0) +
                                 memoryDevice(0x1101, 0x1000, 0xFFFF) +
                                 memoryDevice(0x1102, 0x1000, 0x7FFF, 65536) + kEndOfTable;
    const struct {
        const char* machine;
        uint64_t memTotalKiB;
        std::optional<std::string> dmi;
        double gb;
        MC memoryClass;
    } cases[] = {
        // MemTotal of real machines, no readable firmware table.
        {"4 GB", 3884464, std::nullopt, 4, MC::medium},
        {"4 GB, 512 MB of it the GPU's", 3534568, std::nullopt, 4, MC::medium},
        {"8 GB", 7759908, std::nullopt, 8, MC::veryHigh},
        {"16 GB", 16252436, std::nullopt, 16, MC::veryHigh},
        {"32 GB", 32715348, std::nullopt, 32, MC::veryHigh},
        {"exactly 8 GiB", 8388608, std::nullopt, 8, MC::veryHigh},
        {"6 GB", 5983012, std::nullopt, 6, MC::high},
        {"2 GB", 1987332, std::nullopt, 2, MC::low},
        // The firmware's memory devices, video memory left out.
        {"8 GB table", 7759908, laptop8, 8, MC::veryHigh},
        // Empty and unknown slots count nothing; a large module gives its extended size.
        {"64 GB table", 65000000, server64, 64, MC::veryHigh},
        // A table listing less than the kernel counts is missing devices.
        {"short table", 7759908, memoryArray(0x1000, 3) + memoryDevice(0x1100, 0x1000, 2048) + kEndOfTable, 8,
         MC::veryHigh},
        // A damaged table is not read past its damage.
        {"damaged table", 3884464, std::string("\x11\x02\x00", 3), 4, MC::medium},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        writeFile(dir / "proc/meminfo", meminfo(c.memTotalKiB));
        if (c.dmi) writeFile(dir / "sys/firmware/dmi/tables/DMI", *c.dmi);
        const DeviceProfile p = DeviceProfile::current(fakeSystem(dir));
        EXPECT_DOUBLE_EQ(p.physicalMemoryGB, c.gb) << c.machine;
        EXPECT_EQ(p.memoryClass(), c.memoryClass) << c.machine;
    }
    EXPECT_EQ(InstalledMemory::fromSmbiosTable(memoryArray(0x1000, 3) + kEndOfTable), std::nullopt);
    EXPECT_EQ(InstalledMemory::fromSmbiosTable(memoryDevice(0x1100, 0x1000, 0x8000 | 512) + kEndOfTable),
              512u * 1024);
}

TEST(DeviceProfile, OsVersionAlwaysHasThreeNumbers) {
    const std::pair<const char*, const char*> cases[] = {
        {"6.1.0-13-amd64", "6.1.0"},
        {"15.1", "15.1.0"},
        {"5.15.90.1-microsoft-standard", "5.15.90"},
        {"6", "6.0.0"},
        {"", "0.0.0"},
        {"rc-1", "0.0.0"},
        {"4.19-rc3", "4.19.0"},
    };
    for (const auto& [release, expected] : cases)
        EXPECT_EQ(osVersionFromRelease(release), expected) << release;
}

TEST(DeviceProfile, CurrentSnapshotOfThisMachine) {
    DeviceProfile a = DeviceProfile::current();
    DeviceProfile b = DeviceProfile::current();
    EXPECT_EQ(a, b);  // same machine, same power mode
    EXPECT_EQ(std::hash<DeviceProfile>{}(a), std::hash<DeviceProfile>{}(b));
    EXPECT_GT(a.physicalMemoryGB, 0);
    EXPECT_GE(a.processorCount, 1);
    EXPECT_FALSE(a.machine.empty());
    EXPECT_EQ(std::count(a.osVersion.begin(), a.osVersion.end(), '.'), 2);
}

TEST(DeviceProfileJson, RoundTripAndRequiredKeys) {
    DeviceProfile p{"Mac14,2", "Linux", "6.1.0", 16, 8, false, true};
    auto j = toJson(p);
    EXPECT_EQ(deviceProfileFromJson(j), p);
    EXPECT_EQ(deviceProfileFromJson(json::parse(json::dumpCompact(j))), p);
    for (const char* key : {"machine", "osName", "osVersion", "physicalMemoryGB", "processorCount",
                            "isSimulator", "isLowPowerMode"}) {
        auto missing = j;
        missing.erase(key);
        EXPECT_THROW(deviceProfileFromJson(missing), json::DecodeError) << key;
    }
    auto wrong = j;
    wrong["processorCount"] = 2.5;
    EXPECT_THROW(deviceProfileFromJson(wrong), json::DecodeError);

    EXPECT_EQ(toJson(MC::high), nlohmann::json(2));
    EXPECT_EQ(memoryClassFromJson(nlohmann::json(2)), MC::high);
    EXPECT_THROW(memoryClassFromJson(nlohmann::json(4)), json::DecodeError);
    EXPECT_THROW(memoryClassFromJson(nlohmann::json(-1)), json::DecodeError);
    EXPECT_EQ(memoryClassFromRaw(3), MC::veryHigh);
    EXPECT_EQ(memoryClassFromRaw(4), std::nullopt);

    DeviceProfile bad = p;
    bad.physicalMemoryGB = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(toJson(bad), json::EncodeError);
}

TEST(MemoryProbe, FootprintFromStatusFile) {
    EXPECT_EQ(MemoryProbe::megabytes(1048576), 1.0);
    EXPECT_EQ(MemoryProbe::megabytes(0), 0.0);
    ScratchDir dir;
    writeFile(dir / "status",
              "Name:\tx\nVmRSS:\t 9000 kB\nRssAnon:\t    2048 kB\nRssFile:\t 500 kB\nVmSwap:\t  1024 kB\n");
    EXPECT_EQ(MemoryProbe::footprint(dir / "status"), 3072u * 1024);
    EXPECT_EQ(MemoryProbe::footprint(dir / "missing"), 0u);
    EXPECT_GT(MemoryProbe::footprint(), 0u);  // this process
}

TEST(MemorySampler, PeakDeltaAndFailedProbe) {
    EXPECT_EQ(MemorySampler(0.5).intervalNanos(), 500000000u);
    EXPECT_THROW(MemorySampler(-1), std::invalid_argument);
    EXPECT_THROW(MemorySampler(std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(MemorySampler(2e10), std::invalid_argument);  // 2e19 ns is beyond 64 bits

    // Without start the baseline is 0: the current footprint is both figures.
    MemorySampler idle(1, [] { return uint64_t{3} << 20; });
    auto r = idle.stop();
    EXPECT_EQ(r.peakMB, 3.0);
    EXPECT_EQ(r.deltaMB, 3.0);

    // Footprints rise then fall: the peak stays, the delta is over the baseline.
    std::atomic<int> calls{0};
    MemorySampler s(0.001, [&calls] {
        int n = calls++;
        return uint64_t(n < 3 ? 10 + n * 5 : 4) << 20;  // 10, 15, 20, then 4 MB
    });
    s.start();
    while (calls < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r = s.stop();
    EXPECT_EQ(r.peakMB, 20.0);
    EXPECT_EQ(r.deltaMB, 10.0);

    // A failing query gives 0 and never raises the peak.
    MemorySampler failing(0.001, [] { return uint64_t{0}; });
    failing.start();
    r = failing.stop();
    EXPECT_EQ(r.peakMB, 0.0);
    EXPECT_EQ(r.deltaMB, 0.0);
}
