#pragma once
// Starting the program when the user logs in, as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<app id>.desktop. It counts as on only when the
// file exists, reads as a desktop entry of type Application and is neither
// hidden nor switched off for the current desktop. The entry starts the program
// with kAutostartArgument: a start at login stays in the tray.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorilo::capture {

class LoginItemError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoginItem {
public:
    static constexpr const char* kAutostartArgument = "--autostart";

    // `currentDesktops`: the session's desktop names (XDG_CURRENT_DESKTOP, split at ':').
    LoginItem(std::filesystem::path autostartDir, std::string appId, std::filesystem::path executable,
              std::vector<std::string> currentDesktops);

    // For this user and this program: the autostart folder under
    // $XDG_CONFIG_HOME (else ~/.config), app id "quorilo", this executable.
    static LoginItem forCurrentUser();

    std::filesystem::path file() const { return dir_ / (appId_ + ".desktop"); }

    bool isEnabled() const;
    // Writes the entry atomically (on) or removes it (off); throws LoginItemError.
    void setEnabled(bool enabled);

    // The Exec value for running `executable` (without arguments), quoted and
    // escaped as desktop entries require.
    static std::string execValue(const std::filesystem::path& executable);

private:
    std::filesystem::path dir_;
    std::string appId_;
    std::filesystem::path executable_;
    std::vector<std::string> desktops_;
};

}  // namespace quorilo::capture
