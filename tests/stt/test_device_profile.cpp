#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "stt/device_profile.h"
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
