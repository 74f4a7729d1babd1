#include "base_directories.h"

#include "config.h"

#include <glib.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace tavori {

namespace {

Result<std::string> account_home() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        int err = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (err == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (err != 0 || !found || !found->pw_dir || !found->pw_dir[0]) return Error{"Failed to find home directory"};
        return std::string(found->pw_dir);
    }
}

}  // namespace

Result<std::string> find_home_directory() {
    const char* home = std::getenv("HOME");
    if (home && home[0]) return std::string(home);
    return account_home();
}

std::optional<std::string> xdg_base_directory(const std::optional<std::string>& value,
                                              const std::optional<std::string>& home, std::string_view fallback) {
    if (value && !value->empty() && value->front() == '/') return *value;
    if (home && !home->empty()) return (std::filesystem::path(*home) / fallback).string();
    return std::nullopt;
}

bool usable_base_directory(std::string_view value) {
    if (value.empty() || value.front() != '/') return false;
    struct stat st {};
    const std::string path(value);
    // Not there yet: it is made when a file first goes there.
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISDIR(st.st_mode);
}

void prepare_base_directories() {
    for (const char* name : kBaseDirectoryVariables) {
        const char* value = std::getenv(name);
        if (value && !usable_base_directory(value)) ::unsetenv(name);
    }
    // A failure leaves things as they were: the driver then goes without its cache, as it would.
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) (void)g_mkdir_with_parents(cache, 0700);
}

std::filesystem::path user_data_directory(const std::optional<std::string>& xdg_data_home, const std::string& home) {
    if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') return *xdg_data_home;
    return std::filesystem::path(home) / ".local/share";
}

std::string application_data_directory() {
    const char* xdg = g_getenv("XDG_DATA_HOME");
    // The same home as every other file of ours; without one, the engine's own default is as good
    // a place as any, and better than the directory the program was started in.
    auto home = find_home_directory();
    auto base = xdg_base_directory(xdg ? std::optional<std::string>(xdg) : std::nullopt,
                                   home ? std::optional<std::string>(*home) : std::string(g_get_home_dir()),
                                   ".local/share");
    return *base + "/" + std::string(config::identifier);
}

}  // namespace tavori
