/*
 * Switches start at login on and off through a desktop entry in the autostart folder, and reads
 * that entry back to tell whether it takes effect. No state is cached: isEnabled() parses the file
 * on each call, so edits made by other programs count. setEnabled(true) builds the text with
 * execValue(), writes it to a temporary file and renames that over the target, while
 * setEnabled(false) deletes the target. Failures to write or delete surface as LoginItemError,
 * whereas an entry that cannot be read simply counts as disabled.
 */
#include "capture/login_item.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace quorilo::capture {

namespace fs = std::filesystem;

namespace {

// Empty items are dropped, so the closing separator of a list such as "GNOME;KDE;" adds no third
// name.
std::vector<std::string> splitList(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, sep)) {
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The keys of the [Desktop Entry] group (unlocalised), or none when the file
// is missing, unreadable or has no such group.
std::optional<std::map<std::string, std::string>> readDesktopEntry(const fs::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::map<std::string, std::string> keys;
    bool inEntry = false, sawEntry = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            // Any other group header switches collecting off again, so an Exec key in a later
            // group cannot be mistaken for the entry's own.
            inEntry = t == "[Desktop Entry]";
            sawEntry = sawEntry || inEntry;
            continue;
        }
        if (!inEntry) continue;
        const auto eq = t.find('=');
        if (eq == std::string::npos) return std::nullopt;  // not a desktop entry
        // The split is at the first '=', so "Exec=app --mode=x" keeps "app --mode=x" whole;
        // emplace() leaves the first value in place when a key is repeated.
        keys.emplace(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
    }
    if (in.bad() || !sawEntry) return std::nullopt;
    return keys;
}

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw LoginItemError(what + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

LoginItem::LoginItem(fs::path autostartDir, std::string appId, fs::path executable,
                     std::vector<std::string> currentDesktops)
    : dir_(std::move(autostartDir)),
      appId_(std::move(appId)),
      executable_(std::move(executable)),
      desktops_(std::move(currentDesktops)) {}

LoginItem LoginItem::forCurrentUser() {
    fs::path config;
    // A relative XDG_CONFIG_HOME is passed over and $HOME/.config is used instead.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) config = fs::path(home) / ".config";
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return LoginItem(config / "autostart", "quorilo", exe, splitList(desktop ? desktop : "", ':'));
}

// An entry that exists can still be off: it must be an application with a command, not be hidden
// or disabled by key, and be meant for one of the current desktops.
bool LoginItem::isEnabled() const {
    auto keys = readDesktopEntry(file());
    if (!keys) return false;
    auto value = [&](const char* key) {
        auto it = keys->find(key);
        return it == keys->end() ? std::string() : it->second;
    };
    if (value("Type") != "Application" || value("Exec").empty()) return false;
    if (value("Hidden") == "true") return false;
    if (value("X-GNOME-Autostart-enabled") == "false") return false;
    auto listed = [&](const char* key) {
        for (const auto& name : splitList(value(key), ';'))
            for (const auto& desktop : desktops_)
                if (name == desktop) return true;
        return false;
    };
    // With no known desktop nothing is listed, so a filled OnlyShowIn turns the entry off while
    // NotShowIn has no effect.
    if (!value("OnlyShowIn").empty() && !listed("OnlyShowIn")) return false;
    if (listed("NotShowIn")) return false;
    return true;
}

// Escapes in two passes, and the order matters because the second must double the backslashes
// added by the first. The path /opt/My $App/50% first becomes "/opt/My \$App/50%%" with its
// quotes, then "/opt/My \\$App/50%%".
std::string LoginItem::execValue(const fs::path& executable) {
    const std::string arg = executable.string();
    // Reserved characters make the argument quoted; inside the quotes `"`, `` ` ``,
    // `$` and `\` take a backslash.
    const bool quoted = arg.empty() || arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string exec;
    if (quoted) exec += '"';
    for (char c : arg) {
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
        exec += c;
        if (c == '%') exec += '%';  // a lone % would start a field code
    }
    if (quoted) exec += '"';
    // Then the escapes of any string value of a desktop entry.
    std::string value;
    for (char c : exec) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

void LoginItem::setEnabled(bool enabled) {
    const fs::path target = file();
    if (!enabled) {
        // A file that is already missing is the wanted state, so it is no error.
        if (::unlink(target.c_str()) != 0 && errno != ENOENT) fail("Could not remove", target, errno);
        return;
    }

    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) fail("Could not create", dir_, ec.value());

    const std::string text = "[Desktop Entry]\nType=Application\nName=Quorilo\nExec=" + execValue(executable_) + " " +
                             kAutostartArgument + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // The temporary file sits in the target's own folder because rename() replaces a file in one
    // step only within a file system; its name does not end in ".desktop".
    std::string tmp = (dir_ / ("." + appId_ + ".desktop.XXXXXX")).string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) fail("Could not write in", dir_, errno);
    size_t done = 0;
    int err = 0;
    // write() may take only part of the text or be interrupted by a signal, so the loop goes on
    // from `done`.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // mkstemp() creates the file readable by its owner alone.
    if (!err && ::fchmod(fd, 0644) != 0) err = errno;
    // The data is flushed before the rename, so that a crash does not leave the final name on an
    // empty file.
    if (!err && ::fsync(fd) != 0) err = errno;
    // The descriptor is closed on every path, but an earlier error takes precedence over one from
    // close().
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
    // `err` was saved at the failing call, since the unlink() here may overwrite errno.
    if (err) {
        ::unlink(tmp.c_str());
        fail("Could not write", target, err);
    }
}

}  // namespace quorilo::capture
