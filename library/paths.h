#pragma once
// The program's folders. Every part of the program that stores a note's files
// takes its folder from here.
//
//   root         $XDG_DATA_HOME/Quorilo (default ~/.local/share/Quorilo)
//   audio        root/audio        one audio file per note
//   transcripts  root/transcripts  <id>.json per note
//   ai           root/ai           <id>.json per note
//   exports      <private temporary folder>/exports, one fresh folder per export
//
// Exports live in the per-user private temporary folder (mode 0700), never in a
// shared, predictable temporary directory where another local user could read
// a note or plant a link.
//
// Each folder is created, with missing parents, at its first use in the run and
// only then, and made 0700 (notes are private whatever the umask); a creation
// error is ignored (later reads and writes fail on their own terms).
// Thread-safe: each location is created exactly once.
#include <filesystem>
#include <mutex>

namespace quorilo::library {

class Paths {
public:
    // root: the program's data folder; tempBase: the private temporary folder
    // under which "exports" is made.
    Paths(std::filesystem::path root, std::filesystem::path tempBase);
    Paths(const Paths&) = delete;
    Paths& operator=(const Paths&) = delete;

    // The locations of this user's session (XDG data folder, private temporary folder).
    static Paths& shared();
    static std::filesystem::path defaultRoot();

    const std::filesystem::path& root() const;
    const std::filesystem::path& audio() const;
    const std::filesystem::path& transcripts() const;
    const std::filesystem::path& ai() const;
    const std::filesystem::path& exports() const;

    // root/library.json (creates the root folder, like every use of root()).
    std::filesystem::path libraryFile() const { return root() / "library.json"; }
    std::filesystem::path transcriptFile(long long id) const;
    std::filesystem::path aiFile(long long id) const;

private:
    struct Location {
        std::filesystem::path path;
        std::once_flag once;
    };
    const std::filesystem::path& make(Location& loc, const std::filesystem::path& path) const;

    std::filesystem::path rootPath_, tempBase_;
    mutable Location root_, audio_, transcripts_, ai_, exports_;
};

}  // namespace quorilo::library
