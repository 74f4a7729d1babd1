// The one writer of files in the user's home: a file is written only when its bytes differ, missing
// directories are made on the way (0777 and 0666, both reduced by the umask), and a file is never
// seen half written: the new bytes go to a temporary file beside it, which then replaces it.
#pragma once

#include "result.h"

#include <cstddef>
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

// The whole file, or nothing when it is not a regular file of at most max_bytes (missing, a
// directory, a pipe or a device, larger, no permission). Never waits: a pipe without a writer at
// the path would otherwise hold the caller for good, and a device such as /dev/zero never ends.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates the directory and its missing ancestors. An existing directory is success.
Status make_directories(const std::filesystem::path& directory);

// Makes the file at path hold exactly these bytes. A file that already does is not touched (its
// modification time stays); any failure to read it counts as a difference. Returns whether it wrote.
// The parent directories are made when missing.
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// Replaces the file with one that holds the bytes, without comparing first. A file that was there
// keeps its permission bits; a new one gets 0666 reduced by the umask. A link to a regular file is
// kept and its target replaced. The parent directory must exist.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Makes path a symbolic link to target, replacing whatever link or file was there in one step.
Status replace_with_symlink(const std::filesystem::path& path, const std::filesystem::path& target);

}  // namespace tavori
