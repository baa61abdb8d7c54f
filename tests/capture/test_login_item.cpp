// The login item as an XDG autostart entry, checked with GLib's own launcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "capture/login_item.h"
#include "support/test_env.h"

namespace quorilo::capture {
namespace {

namespace fs = std::filesystem;
using quorilo::test::ScratchDir;

TEST(LoginItem, OnWritesAnEntryThatLaunchesThisExecutableAtLoginOffRemovesIt) {
    ScratchDir scratch;
    // A path that needs every kind of quoting and escaping the Exec key has
    // (a percent sign too, but GLib looks for the program before it undoes "%%").
    const fs::path folder = scratch / "Apps & \"Tools\" $HOME `x` back\\slash";
    fs::create_directories(folder);
    const fs::path exe = folder / "quorilo it's";
    const fs::path out = scratch / "launched";
    quorilo::test::writeFile(exe,
                             "#!/bin/sh\nprintf '%s|%s' \"$0\" \"$*\" > " + quorilo::test::quote(out.string()) + "\n");
    fs::permissions(exe, fs::perms::owner_all);

    LoginItem item(scratch / "config" / "autostart", "quorilo", exe, {"GNOME"});
    EXPECT_FALSE(item.isEnabled());
    item.setEnabled(true);
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.file(), scratch / "config" / "autostart" / "quorilo.desktop");
    item.setEnabled(true);  // again: still one entry, no stray temporary files
    EXPECT_EQ(std::distance(fs::directory_iterator(item.file().parent_path()), fs::directory_iterator()), 1);

    if (quorilo::test::haveTool("desktop-file-validate")) {
        EXPECT_EQ(quorilo::test::run("desktop-file-validate " + quorilo::test::quote(item.file().string())), 0);
    }
    if (quorilo::test::haveTool("gio")) {
        ASSERT_EQ(quorilo::test::run("gio launch " + quorilo::test::quote(item.file().string())), 0);
        for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A start at login says so: the program stays in the tray.
        EXPECT_EQ(quorilo::test::readFile(out), exe.string() + "|--autostart");
    }

    EXPECT_EQ(LoginItem::execValue("/opt/50%/q"), "/opt/50%%/q");
    EXPECT_EQ(LoginItem::execValue("/opt/a\nb/q"), "\"/opt/a\\nb/q\"");

    item.setEnabled(false);
    EXPECT_FALSE(fs::exists(item.file()));
    EXPECT_FALSE(item.isEnabled());
    item.setEnabled(false);  // nothing to remove is fine
}

TEST(LoginItem, OnlyAnEnabledApplicationEntryForThisDesktopReadsAsOn) {
    const std::string head = "[Desktop Entry]\nType=Application\nName=Quorilo\nExec=/usr/bin/quorilo\n";
    const std::vector<std::pair<std::string, bool>> cases = {
        {head, true},
        {"# comment\n\n" + head + "Name[de]=Quorilo\n[Desktop Action x]\nHidden=true\n", true},
        {head + "Hidden=true\n", false},
        {head + "Hidden = true\n", false},
        {head + "Hidden=false\n", true},
        {head + "X-GNOME-Autostart-enabled=false\n", false},
        {head + "OnlyShowIn=KDE;XFCE;\n", false},
        {head + "OnlyShowIn=KDE;GNOME;\n", true},
        {head + "NotShowIn=GNOME;\n", false},
        {"[Desktop Entry]\nType=Link\nName=Quorilo\nURL=https://example.invalid/\n", false},
        {"[Desktop Entry]\nType=Application\nName=Quorilo\n", false},  // nothing to run
        {"Type=Application\nExec=/usr/bin/quorilo\n", false},         // no group
        {head + "this line is not a key\n", false},
        {"", false},
        {std::string("\x89PNG\r\n\x1a\n\0\0", 10), false},
    };
    ScratchDir scratch;
    LoginItem item(scratch.path(), "quorilo", "/usr/bin/quorilo", {"ubuntu", "GNOME"});
    for (const auto& [text, on] : cases) {
        SCOPED_TRACE(text);
        quorilo::test::writeFile(item.file(), text);
        EXPECT_EQ(item.isEnabled(), on);
    }
}

TEST(LoginItem, UnwritableFolderIsReportedAsAnError) {
    ScratchDir scratch;
    // A folder that cannot be made: its parent is a file.
    quorilo::test::writeFile(scratch / "config", "");
    LoginItem blocked(scratch / "config" / "autostart", "quorilo", "/usr/bin/quorilo", {});
    try {
        blocked.setEnabled(true);
        FAIL() << "no error";
    } catch (const LoginItemError& e) {
        EXPECT_NE(std::string(e.what()).find((scratch / "config" / "autostart").string()), std::string::npos);
    }
    EXPECT_FALSE(blocked.isEnabled());

    // A read-only folder (root writes anyway, so only checked for other users).
    const fs::path ro = scratch / "ro";
    fs::create_directories(ro);
    LoginItem item(ro, "quorilo", "/usr/bin/quorilo", {});
    // Root writes into a folder without write permission, so there the folder
    // is made immutable instead.
    const bool root = ::geteuid() == 0;
    auto lock = [&](bool locked) {
        if (root) return quorilo::test::run(std::string("chattr ") + (locked ? "+i " : "-i ") + quorilo::test::quote(ro.string())) == 0;
        return ::chmod(ro.c_str(), locked ? 0555 : 0755) == 0;
    };
    item.setEnabled(true);
    if (!lock(true)) GTEST_SKIP() << "this file system cannot make a folder read-only for root";
    EXPECT_THROW(item.setEnabled(false), LoginItemError);
    EXPECT_TRUE(item.isEnabled());
    ASSERT_TRUE(lock(false));
    fs::remove(item.file());
    ASSERT_TRUE(lock(true));
    EXPECT_THROW(item.setEnabled(true), LoginItemError);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(fs::is_empty(ro));  // no temporary file left behind
    lock(false);
}

}  // namespace
}  // namespace quorilo::capture
