/*
 * Picks a free name beside an undecodable file, then moves the file there by rename or, when that
 * fails, by copy and remove.
 */
#include "library/corrupt_file.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace quorilo::library {

namespace fs = std::filesystem;
using namespace std::chrono;

fs::path corruptFileName(const fs::path& file, Date now) {
    auto secs = floor<seconds>(now);
    auto day = floor<days>(secs);
    year_month_day ymd{day};
    hh_mm_ss hms{secs - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    std::string base = file.filename().string() + ".corrupt-" + stamp;
    fs::path candidate = file.parent_path() / base;
    std::error_code ec;
    // Numbering starts at 2, so a second file set aside within the same second ends in "Z-2".
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n)
        candidate = file.parent_path() / (base + "-" + std::to_string(n));
    return candidate;
}

fs::path setAsideCorruptFile(const fs::path& file, Date now) {
    fs::path target = corruptFileName(file, now);
    std::error_code ec;
    fs::rename(file, target, ec);
    if (!ec) return target;
    // A rename can fail across odd mounts; a copy still keeps the content.
    std::error_code copyEc;
    // With copy_options::none an existing target is an error, so the copy overwrites nothing.
    fs::copy_file(file, target, fs::copy_options::none, copyEc);
    if (copyEc) throw std::system_error(copyEc, "cannot keep " + file.string() + " aside");
    // A failed removal is ignored: the content is already kept at the target.
    fs::remove(file, ec);
    return target;
}

}  // namespace quorilo::library
