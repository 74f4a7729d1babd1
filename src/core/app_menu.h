// An AppImage copy puts itself into the user's application menu (an icon and a desktop entry) and
// on the command path (~/.local/bin/tavori, a link to the AppImage). Nothing installs an AppImage,
// so each start repairs these three files; unchanged files are not rewritten.
#pragma once

#include "result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

// What the work depends on, as found in the environment.
struct AppMenuInputs {
    std::optional<std::string> appimage;       // APPIMAGE: the AppImage file being run
    std::optional<std::string> home;           // the home directory (find_home_directory)
    std::optional<std::string> xdg_data_home;  // XDG_DATA_HOME
};

struct AppMenuPaths {
    std::filesystem::path icon;           // <data>/icons/hicolor/256x256/apps/tavori.png
    std::filesystem::path desktop_entry;  // <data>/applications/Tavori.desktop
    std::filesystem::path command_link;   // HOME/.local/bin/tavori, whatever XDG_DATA_HOME says
};

// The icon and the entry go under the user's data directory (user_data_directory).
AppMenuPaths app_menu_paths(const std::optional<std::string>& xdg_data_home, const std::string& home);

// The path as one quoted argument of a desktop entry's Exec key, escaped for the string value
// around it. Bytes that are not UTF-8 become U+FFFD.
std::string quote_exec_argument(std::string_view path);

// The whole desktop entry for an AppImage at this path, one line break after every line.
std::string desktop_entry_text(std::string_view appimage);

// Keeps link pointing at target. Something at link that is not a symbolic link is the user's own
// and is left alone (success). A link whose target is the same path, compared component by
// component, is left alone; any other link is replaced.
Status link_command(const std::filesystem::path& link, const std::filesystem::path& target);

// True when both paths have the same components: repeated and trailing separators, and "."
// components, make no difference.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes the icon, the entry and the link; returns the lines for standard error (each with its
// line break). Without an AppImage path or a home directory it does nothing at all.
std::vector<std::string> install_app_menu(const AppMenuInputs& inputs, std::string_view icon_png);

// The inputs of this process: APPIMAGE and XDG_DATA_HOME as they are set, and the home directory by
// the one rule every file of ours in the home follows (find_home_directory).
AppMenuInputs app_menu_inputs();

// Reads the environment, does the work with the embedded icon and writes its messages to standard
// error. Any thread; blocks on file I/O, so it belongs on a thread of its own.
void add_to_app_menu();

}  // namespace tavori
