/*
 * Wraps the shell, files and the process environment for tests. Commands go through the shell as
 * one string, so arguments that may hold spaces or quotes must pass through quote() first. The
 * scope types undo their change in the destructor, and the special files are left in place for the
 * caller's folder to remove.
 */
#include "support/test_env.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace quorilo::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorilo-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

int run(const std::string& command) {
    int status = std::system(command.c_str());
    if (status == -1) return -1;
    // A shell ended by signal 9 gives 137, apart from -1 for a command that could not be run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<std::string> capture(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    int status = ::pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

bool haveTool(const std::string& name) { return run("command -v " + quote(name) + " >/dev/null 2>&1") == 0; }

std::string quote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        // Closes the quotes, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void makeSocketFile(const fs::path& path) {
    // A socket's address is short (108 bytes): bind at a short name in the same
    // temporary folder, then move the socket file into place.
    std::string tmpl = (fs::temp_directory_path() / "qs-XXXXXX").string();
    const int placeholder = ::mkstemp(tmpl.data());
    if (placeholder < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
    ::close(placeholder);
    // mkstemp found a free name, but bind refuses a path that exists, so the placeholder goes
    // first.
    fs::remove(tmpl);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal size is refused too: the last byte stays zero to end the path.
    if (tmpl.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + tmpl);
    tmpl.copy(address.sun_path, tmpl.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (rc != 0) throw std::system_error(err, std::generic_category(), "bind " + tmpl);
    fs::rename(tmpl, path);
}

void makeSymlinkLoop(const fs::path& path) {
    // The relative target resolves in the link's own folder, so it names the link itself.
    fs::create_symlink(path.filename(), path);
}

EnvVar::EnvVar(const char* name, const char* value) : name_(name) {
    // Copied before setenv, which may invalidate the pointer; an unset variable stays distinct
    // from an empty one. The name is kept as a pointer and must outlive the object.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

EnvVar::~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
}

}  // namespace quorilo::test
