// Where the user's files of each kind go: the home directory, the XDG base directories and the
// program's data directory. One rule for every file of ours, so that none of them ends up under the
// directory the program was started in.
#pragma once

#include "result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

// The home directory every file of ours goes under: HOME when set and not empty, else the account's
// home from the password database. An empty HOME would put the files under whatever directory the
// program was started in. Fails with "Failed to find home directory" when neither gives one.
Result<std::string> find_home_directory();

// An XDG base directory: the variable's value when it is an absolute path, else `fallback` (".config",
// ".cache") in the home directory; nothing when neither is there.
std::optional<std::string> xdg_base_directory(const std::optional<std::string>& value,
                                              const std::optional<std::string>& home, std::string_view fallback);

// The XDG base-directory variables that name where files go: XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_STATE_HOME.
inline constexpr const char* kBaseDirectoryVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                                          "XDG_STATE_HOME"};

// Whether a base-directory variable's value may be used: an absolute path that is a directory or
// is not there yet. Empty and relative values are invalid by the base-directory rules, and a value
// that names a file or anything else that is not a directory cannot hold one.
bool usable_base_directory(std::string_view value);

// Settles the base-directory variables of this process's environment before anything reads them:
// every one whose value is not usable is removed, so that the program, each library it loads (the
// graphics driver's shader cache, the web engine) and every program it starts falls back to the
// home's own directories rather than to a path relative to wherever the program was started, or
// through a file; and a cache directory that is named but not there yet is made (0700, as the base-
// directory rules ask), because the graphics driver makes only its own folder inside it and
// complains once per process otherwise. Main thread, at start, before any other thread runs.
void prepare_base_directories();

// XDG_DATA_HOME when set, non-empty and absolute; otherwise HOME/.local/share.
std::filesystem::path user_data_directory(const std::optional<std::string>& xdg_data_home, const std::string& home);

// The program's own data directory (website data, caches and the "cookies" file): the user's data
// directory joined with the identifier, XDG_DATA_HOME when absolute, else .local/share in the home
// directory (find_home_directory).
std::string application_data_directory();

}  // namespace tavori
