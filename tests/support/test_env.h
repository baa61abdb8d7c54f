#pragma once
// Shared helpers for tests: scratch folders, commands, environment.
#include <filesystem>
#include <optional>
#include <string>

namespace quorilo::test {

// A fresh folder removed at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a shell command; returns its exit status. Output goes to the test log.
int run(const std::string& command);
// Runs a shell command and returns its standard output (nullopt when it failed).
std::optional<std::string> capture(const std::string& command);
// True when the program is on PATH.
bool haveTool(const std::string& name);
// Shell-quotes one argument.
std::string quote(const std::string& arg);

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// Special files at a path, as a stray program could leave them where a file is
// expected: a listening socket's name (left after the socket closed), and a
// symbolic link to itself. Both throw when the path cannot be made.
void makeSocketFile(const std::filesystem::path& path);
void makeSymlinkLoop(const std::filesystem::path& path);

// Sets an environment variable (unsets it for none) for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const char* value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace quorilo::test
