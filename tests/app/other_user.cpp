/*
 * Runs small Python scripts under another uid through setpriv and keeps their processes until the
 * object is destroyed. The three helpers all go through start(), which returns once the script has
 * printed "ready", so the socket, lock or folder is there when the caller goes on. The constructor
 * opens the scratch folder to that uid first; without this the scripts could not reach their own
 * folder.
 */
#include "other_user.h"

#include <unistd.h>

#include <stdexcept>

#include "support/test_env.h"

namespace quorilo::app::testing {

namespace fs = std::filesystem;

namespace {

constexpr const char* kListen = R"(
import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(16)
print("ready", flush=True)
while True:
    c, _ = s.accept()
    c.recv(64)
    c.close()
)";

constexpr const char* kLock = R"(
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o644)
fcntl.flock(fd, fcntl.LOCK_EX)
print("ready", flush=True)
time.sleep(1e6)
)";

constexpr const char* kFolder = R"(
import os, sys
os.mkdir(sys.argv[1], 0o700)
print("ready", flush=True)
)";

}  // namespace

bool OtherUser::possible() {
    return ::geteuid() == 0 && quorilo::test::haveTool("setpriv");
}

OtherUser::OtherUser(const fs::path& scratch) : home_(scratch / "other-user") {
    fs::create_directories(home_);
    // World-writable, so that the other uid can create entries; the sticky bit limits removing and
    // renaming to the owners and root.
    fs::permissions(home_, fs::perms::all | fs::perms::sticky_bit);
    // The scratch folder (0700 from mkdtemp) lets that user through to it.
    fs::permissions(scratch, fs::perms::others_exec, fs::perm_options::add);
}

OtherUser::~OtherUser() {
    for (auto& p : processes_) {
        p->kill();
        p->waitForFinished(5000);
    }
}

void OtherUser::start(const char* script, const std::vector<std::string>& args) {
    auto process = std::make_unique<QProcess>();
    QStringList arguments{"--reuid=" + QString::number(kUid), "--regid=" + QString::number(kUid), "--clear-groups",
                          "/usr/bin/python3", "-c", QString::fromLatin1(script)};
    for (const auto& a : args) arguments << QString::fromStdString(a);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start("setpriv", arguments);
    // Thrown, not asserted: nothing of the case may go on without it.
    if (!process->waitForStarted(10000) || !process->waitForReadyRead(10000) ||
        !process->readAll().startsWith("ready"))
        throw std::runtime_error("the other user's process did not come up");
    // Kept only once it is ready: after a throw the local pointer goes, and QProcess's destructor
    // kills the child.
    processes_.push_back(std::move(process));
}

void OtherUser::listenAt(const fs::path& path) {
    // The process count keeps names apart: a first listener is listener-0, one started after a
    // lock is listener-1.
    const fs::path staging = home_ / ("listener-" + std::to_string(processes_.size()));
    start(kListen, {staging.string()});
    if (path == staging) return;
    fs::create_directories(path.parent_path());
    // The rename keeps the socket's inode, so clients connect at the new path while the listener
    // runs on.
    fs::rename(staging, path);
}

void OtherUser::lockAt(const fs::path& path) {
    start(kLock, {path.string()});
}

void OtherUser::makeFolder(const fs::path& path) {
    start(kFolder, {path.string()});
}

}  // namespace quorilo::app::testing
