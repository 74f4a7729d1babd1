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

#include <sys/types.h>

namespace tavori {

// The whole file, or nothing when it is not a regular file of at most max_bytes (missing, a
// directory, a pipe or a device, larger, no permission). Never waits: a pipe without a writer at
// the path would otherwise hold the caller for good, and a device such as /dev/zero never ends.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The whole file, as read_file gives it, only when no one but this user can have written it: a
// regular file (not through a link) owned by uid and writable by neither its group nor others.
std::optional<std::string> read_private_file(const std::filesystem::path& path, std::size_t max_bytes, uid_t uid);

// Replaces the file with one that holds the bytes and that only this user can read or write (0600),
// making missing directories private to this user too (0700).
Status write_private_file(const std::filesystem::path& path, std::string_view bytes);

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
