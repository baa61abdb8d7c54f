#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "stt/model_store.h"
#include "support/test_env.h"

using namespace quorilo::stt;
using quorilo::test::capture;
using quorilo::test::ScratchDir;
namespace fs = std::filesystem;

namespace {
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    quorilo::test::writeFile(path, bytes);
}

std::optional<std::string> backupMark(const fs::path& path) {
    char value[32] = {};
    ssize_t n = ::getxattr(path.c_str(), "user.xdg.robots.backup", value, sizeof value);
    if (n < 0) return std::nullopt;
    return std::string(value, static_cast<size_t>(n));
}

bool xattrsWork(const fs::path& dir) {
    put(dir / "probe", "");
    bool ok = ::setxattr((dir / "probe").c_str(), "user.quorilo.probe", "1", 1, 0) == 0;
    fs::remove(dir / "probe");
    return ok;
}

}  // namespace

TEST(ModelStore, SharedFollowsXdgDataHome) {
    ScratchDir dir;
    {
        quorilo::test::EnvVar data("XDG_DATA_HOME", dir.path().c_str());
        EXPECT_EQ(ModelStore::shared().root(), dir / "BrisvaneSTT/Models");
        EXPECT_EQ(ModelStore::shared(), ModelStore::shared());
        EXPECT_FALSE(fs::exists(dir / "BrisvaneSTT"));  // reading it creates nothing
    }
    {
        quorilo::test::EnvVar data("XDG_DATA_HOME", "relative/path");  // invalid by the XDG rules: ignored
        quorilo::test::EnvVar home("HOME", dir.path().c_str());
        EXPECT_EQ(ModelStore::shared().root(), dir / ".local/share/BrisvaneSTT/Models");
    }
}

TEST(ModelStore, DirectoryCreatesOnceAndMarksOnlyTheSubfolder) {
    ScratchDir dir;
    ModelStore store(dir / "Support/BrisvaneSTT/Models");
    fs::path engine = store.directory("whispercml");
    EXPECT_EQ(engine, store.root() / "whispercml");
    EXPECT_TRUE(fs::is_directory(engine));
    if (xattrsWork(dir.path())) {
        EXPECT_EQ(backupMark(engine), "true");
        EXPECT_EQ(backupMark(store.root()), std::nullopt);
    }

    // A second call changes nothing, not even a mark the user removed.
    ::removexattr(engine.c_str(), "user.xdg.robots.backup");
    put(engine / "model.bin", "x");
    EXPECT_EQ(store.directory("whispercml"), engine);
    EXPECT_TRUE(fs::exists(engine / "model.bin"));
    EXPECT_EQ(backupMark(engine), std::nullopt);

    // A regular file with the folder's name is handed back as it is.
    put(store.root() / "voiceprint", "not a folder");
    EXPECT_EQ(store.directory("voiceprint"), store.root() / "voiceprint");
    EXPECT_TRUE(fs::is_regular_file(store.root() / "voiceprint"));

    // No name leads out of the store or deeper into it.
    for (const char* name : {"", ".", "..", "../outside", "a/b", "/etc"})
        EXPECT_THROW(store.directory(name), fs::filesystem_error) << name;
    EXPECT_FALSE(fs::exists(dir / "Support/BrisvaneSTT/outside"));

    // A root that cannot be made is the file system's error.
    put(dir / "blocker", "");
    EXPECT_THROW(ModelStore(dir / "blocker/Models").directory("x"), fs::filesystem_error);
}

TEST(ModelStore, SizeOnDiskIsWhatTheFileSystemAllocates) {
    ScratchDir dir;
    ModelStore store(dir / "Models");
    EXPECT_EQ(store.totalSize(), 0);  // missing folder
    fs::path engine = store.directory("whispercml");
    put(engine / "a", "1");
    put(engine / "models/repo/v/b", "2");
    put(engine / "models/repo/v/.hidden", std::string(10000, 'x'));
    fs::create_symlink(engine / "models/repo/v/.hidden", engine / "link");  // counts nothing
    // du's allocated bytes of the regular files, measured independently.
    auto du = capture("find " + quorilo::test::quote(engine.string()) +
                      " -type f -exec stat -c '%b %B' {} + | awk '{s+=$1*$2} END {print s}'");
    ASSERT_TRUE(du);
    EXPECT_EQ(store.sizeOnDisk(engine), std::stoll(*du));
    EXPECT_GT(store.sizeOnDisk(engine), 10002);  // blocks, not lengths
    EXPECT_EQ(store.totalSize(), store.sizeOnDisk(engine));
    EXPECT_EQ(store.sizeOnDisk(dir / "missing"), 0);
}

TEST(ModelStore, RemoveNeverLeavesTheRoot) {
    ScratchDir dir;
    ModelStore store(dir / "Models");
    fs::path engine = store.directory("whispercml");
    put(engine / "models/v/weights.bin", "w");
    put(dir / "ModelsBackup/keep", "k");  // a sibling whose name begins with the root's
    put(dir / "outside/keep", "k");
    fs::create_symlink(dir / "outside", engine / "escape");  // a link out of the store

    const fs::path outsidePaths[] = {
        dir / "ModelsBackup",
        dir / "ModelsBackup/keep",
        dir / "outside",
        store.root() / "..",
        store.root() / "../outside",
        store.root() / "whispercml/../../outside/keep",
        engine / "escape/keep",        // through a link among the parents
        engine / "escape/../outside",  // ".." after a link is the link target's parent
        "/",
        dir.path(),
    };
    for (const auto& p : outsidePaths) {
        EXPECT_FALSE(store.contains(p)) << p;
        EXPECT_NO_THROW(store.remove(p)) << p;
    }
    EXPECT_TRUE(fs::exists(dir / "ModelsBackup/keep"));
    EXPECT_TRUE(fs::exists(dir / "outside/keep"));

    // The link itself lies in the store: removing it removes the link, not its target.
    store.remove(engine / "escape");
    EXPECT_FALSE(fs::exists(fs::symlink_status(engine / "escape")));
    EXPECT_TRUE(fs::exists(dir / "outside/keep"));

    // Inside, however spelled; a missing item is no error.
    EXPECT_NO_THROW(store.remove(engine / "missing"));
    store.remove(engine / "models/./v/../v");
    EXPECT_FALSE(fs::exists(engine / "models/v"));
    EXPECT_TRUE(fs::exists(engine / "models"));
    store.remove(fs::path(store.root()) / "whispercml/");
    EXPECT_FALSE(fs::exists(engine));
    store.remove(store.root());
    EXPECT_FALSE(fs::exists(store.root()));
    EXPECT_TRUE(fs::exists(dir / "ModelsBackup/keep"));
}

TEST(ModelStore, RemoveThroughLinkedRootAndDeletionErrors) {
    ScratchDir dir;
    put(dir / "real/Models/whispercml/m", "m");
    fs::create_symlink(dir / "real", dir / "linked");
    ModelStore store(dir / "linked/Models");
    EXPECT_TRUE(store.contains(dir / "real/Models/whispercml"));
    store.remove(dir / "linked/Models/whispercml");
    EXPECT_FALSE(fs::exists(dir / "real/Models/whispercml"));

    // A folder whose entries cannot be deleted: read-only for a user, immutable for root.
    put(dir / "real/Models/locked/inner/f", "f");
    const fs::path locked = dir / "real/Models/locked";
    const bool asRoot = ::geteuid() == 0;
    const std::string q = quorilo::test::quote(locked.string());
    if (asRoot) {
        if (quorilo::test::run("chattr +i " + q + " 2>/dev/null") != 0)
            GTEST_SKIP() << "no immutable flag here";
    } else {
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_THROW(store.remove(locked / "inner"), fs::filesystem_error);
    if (asRoot)
        quorilo::test::run("chattr -i " + q);
    else
        fs::permissions(locked, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(locked / "inner"));
}

TEST(ModelStore, AvailableCapacity) {
    ScratchDir dir;
    ModelStore store(dir / "Models");
    struct statvfs v {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &v), 0);
    auto expected = static_cast<double>(v.f_bavail) * static_cast<double>(v.f_frsize);
    auto before = store.availableCapacity();  // the parent's volume while the root is missing
    ASSERT_TRUE(before);
    EXPECT_NEAR(static_cast<double>(*before), expected, 64.0 * 1024 * 1024);
    store.directory("x");
    EXPECT_TRUE(store.availableCapacity());
    EXPECT_EQ(ModelStore(dir / "no/such/Models").availableCapacity(), std::nullopt);
}
