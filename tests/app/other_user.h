#pragma once
// Processes of another local user (nobody, uid 65534), as root can start them,
// for the launch's bad-input cases: a listener on a local socket and a holder
// of a file lock. Each runs until this object goes.
#include <QProcess>

#include <filesystem>
#include <memory>
#include <vector>

namespace quorilo::app::testing {

class OtherUser {
public:
    static constexpr unsigned kUid = 65534;

    // Whether this process may run processes as that user (it is root).
    static bool possible();

    // `scratch`: a folder of the test's; a folder of that user's is made in it.
    explicit OtherUser(const std::filesystem::path& scratch);
    ~OtherUser();

    // A listener of that user's at `path`. It binds in a folder of its own and
    // is then moved to `path`, so that `path` may be in a folder it cannot write.
    void listenAt(const std::filesystem::path& path);
    // That user holds an exclusive lock (flock) on `path`, a file it makes.
    void lockAt(const std::filesystem::path& path);
    // A folder of that user's (0700) at `path`, in a folder it can write.
    void makeFolder(const std::filesystem::path& path);

private:
    void start(const char* script, const std::vector<std::string>& args);

    std::filesystem::path home_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace quorilo::app::testing
