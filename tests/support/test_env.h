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

}  // namespace quorilo::test
