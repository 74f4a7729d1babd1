#include "login_start.h"

#include "app_menu.h"
#include "base_directories.h"
#include "config.h"
#include "environment.h"
#include "file_writer.h"
#include "restart.h"
#include "utf8.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tavori {

namespace {

namespace fs = std::filesystem;

// Characters that the Exec key reserves (they need quoting), plus the percent sign, which would
// otherwise start a field code, and the line breaks and tab a key file cannot hold literally.
bool needs_quoting(std::string_view path) {
    return path.find_first_of(" \t\n\r\"'\\><~|&;$*?#()`%") != std::string_view::npos;
}

}  // namespace

std::string login_program_path(const std::optional<std::string>& appimage, std::string_view executable) {
    if (appimage && is_utf8(*appimage)) return *appimage;
    return text_from_bytes(executable);
}

Result<LoginStart> login_start_for_this_program() {
    std::optional<std::string> appimage = own_appimage_variable();
    std::error_code ec;
    std::string executable;
    if (!appimage || !is_utf8(*appimage)) {
        executable = fs::read_symlink("/proc/self/exe", ec).string();
        if (ec) return Error{"couldn't find the running program: " + ec.message()};
    }
    return LoginStart{std::string(config::kProductName), login_program_path(appimage, executable), {}};
}

std::string exec_program_text(std::string_view path) {
    // A plain path is written as it is; one that needs quoting is quoted as the app-menu entry is.
    if (!needs_quoting(path)) return std::string(path);
    return quote_exec_argument(path);
}

std::string login_entry_text(const LoginStart& settings) {
    std::string exec = exec_program_text(settings.program_path) + " ";
    for (std::size_t i = 0; i < settings.arguments.size(); ++i) {
        if (i) exec += " ";
        exec += settings.arguments[i];
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + settings.entry_name + "\n"
           "Comment=" + settings.entry_name + " startup script\n"
           "Exec=" + exec + "\n"
           "StartupNotify=false\n"
           "Terminal=false";
}

std::string login_entry_path(const std::string& home, const LoginStart& settings) {
    return (fs::path(home) / ".config" / "autostart" / (settings.entry_name + ".desktop")).string();
}

Result<bool> login_start_enabled(const LoginStart& settings) {
    auto home = find_home_directory();
    if (!home) return home.error();
    std::error_code ec;
    return fs::exists(login_entry_path(*home, settings), ec) && !ec;
}

Status enable_login_start(const LoginStart& settings) {
    auto home = find_home_directory();
    if (!home) return home.error();
    fs::path file = login_entry_path(*home, settings);
    if (Status made = make_directories(file.parent_path()); !made) return made;
    return write_file(file, login_entry_text(settings));
}

Status disable_login_start(const LoginStart& settings) {
    auto home = find_home_directory();
    if (!home) return home.error();
    fs::path file = login_entry_path(*home, settings);
    std::error_code ec;
    fs::remove(file, ec);  // a file that is already gone is success
    if (ec) return Error{"couldn't remove " + file.string() + ": " + ec.message()};
    return {};
}

bool toggle_open_at_login(const LoginStart& settings) {
    auto enabled = login_start_enabled(settings);
    bool wanted = !(enabled && *enabled);
    // The outcome is read back from disk below, so the attempt's own result adds nothing.
    (void)(wanted ? enable_login_start(settings) : disable_login_start(settings));
    auto now = login_start_enabled(settings);
    return now ? *now : wanted;
}

}  // namespace tavori
