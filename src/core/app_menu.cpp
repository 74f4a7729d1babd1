#include "app_menu.h"

#include "base_directories.h"
#include "embedded.h"
#include "environment.h"
#include "file_writer.h"
#include "restart.h"
#include "utf8.h"

#include <glib.h>

#include <cstdio>

namespace tavori {

namespace {

// The components that name a file: empty ones (from repeated or trailing separators) and "." ones
// name nothing.
std::vector<std::string> components(const std::filesystem::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace

AppMenuPaths app_menu_paths(const std::optional<std::string>& xdg_data_home, const std::string& home) {
    auto data = user_data_directory(xdg_data_home, home);
    return {data / "icons/hicolor/256x256/apps/tavori.png", data / "applications/Tavori.desktop",
            std::filesystem::path(home) / ".local/bin/tavori"};
}

std::string quote_exec_argument(std::string_view path) {
    std::string out = "\"";
    for (char c : text_from_bytes(path)) {
        switch (c) {
            // Inside the quotes these need a backslash, and the string value doubles every backslash.
            case '"': out += "\\\\\""; break;
            case '$': out += "\\\\$"; break;
            case '`': out += "\\\\`"; break;
            case '\\': out += "\\\\\\\\"; break;
            // A lone percent sign would start a field code.
            case '%': out += "%%"; break;
            // A key file cannot hold these literally; written raw they would break the entry.
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '"';
    return out;
}

std::string desktop_entry_text(std::string_view appimage) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tavori\n"
           "Comment=Your day, from first light.\n"
           "Exec=" + quote_exec_argument(appimage) + "\n"
           "Icon=tavori\n"
           "StartupWMClass=tavori\n"
           "Categories=Office;\n"
           "Terminal=false\n"
           "X-Tavori-AppImage=true\n";
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.is_absolute() == b.is_absolute() && components(a) == components(b);
}

Status link_command(const std::filesystem::path& link, const std::filesystem::path& target) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(link, ec);
    if (ec && status.type() != std::filesystem::file_type::not_found)
        return Error{"can't examine " + link.string() + ": " + ec.message()};
    if (status.type() != std::filesystem::file_type::not_found) {
        // A command of this name that the user made is theirs.
        if (status.type() != std::filesystem::file_type::symlink) return {};
        auto current = std::filesystem::read_symlink(link, ec);
        if (ec) return Error{"can't read the link " + link.string() + ": " + ec.message()};
        if (same_path(current, target)) return {};
    }
    if (Status made = make_directories(link.parent_path()); !made) return made;
    // An old link is replaced in one step: the command never goes missing in between.
    return replace_with_symlink(link, target);
}

std::vector<std::string> install_app_menu(const AppMenuInputs& inputs, std::string_view icon_png) {
    std::vector<std::string> messages;
    if (!inputs.appimage || !inputs.home) return messages;
    const auto paths = app_menu_paths(inputs.xdg_data_home, *inputs.home);

    // An entry whose icon could not be written would show a blank in the menu: it waits for a start
    // that can write both.
    if (auto icon = write_if_changed(paths.icon, icon_png); !icon) {
        messages.push_back("Couldn't add Tavori to the app menu: " + icon.error().text + "\n");
    } else if (auto entry = write_if_changed(paths.desktop_entry, desktop_entry_text(*inputs.appimage)); !entry) {
        messages.push_back("Couldn't add Tavori to the app menu: " + entry.error().text + "\n");
    }
    if (Status linked = link_command(paths.command_link, *inputs.appimage); !linked)
        messages.push_back("Couldn't add the tavori command: " + linked.error().text + "\n");
    return messages;
}

AppMenuInputs app_menu_inputs() {
    auto home = find_home_directory();
    return {own_appimage_variable(), home ? std::optional<std::string>(*home) : std::nullopt,
            environment("XDG_DATA_HOME")};
}

void add_to_app_menu() {
    for (const auto& line : install_app_menu(app_menu_inputs(), embedded::icon_png_256()))
        std::fputs(line.c_str(), stderr);
}

}  // namespace tavori
