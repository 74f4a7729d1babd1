// Start at login: the presence of a per-user autostart entry, ~/.config/autostart/<name>.desktop,
// which the desktop runs at login. Enabling writes it, disabling removes it. Everything runs
// synchronously on the caller's thread and keeps no state between calls.
#pragma once

#include "result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

struct LoginStart {
    std::string entry_name;              // the product name: "Tavori"
    std::string program_path;            // what the desktop starts, as text
    std::vector<std::string> arguments;  // launch arguments, none by default
};

// The settings registered at start-up: the AppImage path when APPIMAGE is set and valid UTF-8,
// else the running executable. Fails when the executable's path cannot be read.
Result<LoginStart> login_start_for_this_program();

// The program path: `appimage` when it is set and valid UTF-8, else the executable path with
// invalid bytes replaced by U+FFFD.
std::string login_program_path(const std::optional<std::string>& appimage, std::string_view executable);

// The eight lines of the entry, without a line break after the last.
std::string login_entry_text(const LoginStart& settings);

// The program path as written on the Exec line: unchanged, unless it holds a character that the
// Exec key reserves; then it is quoted as one argument (double quotes, backslash escapes) and
// string-escaped for the key file.
std::string exec_program_text(std::string_view path);

// <home>/.config/autostart/<entry name>.desktop
std::string login_entry_path(const std::string& home, const LoginStart& settings);

// Yes when the entry exists (following links); any failure to look counts as no. Fails only
// without a home directory.
Result<bool> login_start_enabled(const LoginStart& settings);
Status enable_login_start(const LoginStart& settings);
Status disable_login_start(const LoginStart& settings);

// Flips start at login and answers whether the tray's item is to be ticked: what is on disk after
// the attempt, or the wanted state when the state cannot be read back. Failures are silent.
bool toggle_open_at_login(const LoginStart& settings);

}  // namespace tavori
