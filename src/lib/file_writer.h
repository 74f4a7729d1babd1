// The one writer of files in the user's home: a file is written only when its bytes differ, and
// missing directories are made on the way (0777 and 0666, both reduced by the umask).
#pragma once

#include "result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

// The whole file, or nothing when it can't be read (missing, a directory, no permission).
std::optional<std::string> read_file(const std::filesystem::path& path);

// Creates the directory and its missing ancestors. An existing directory is success.
Status make_directories(const std::filesystem::path& directory);

// Makes the file at path hold exactly these bytes. A file that already does is not touched (its
// modification time stays); any failure to read it counts as a difference. Returns whether it wrote.
Result<bool> write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// Creates or truncates the file and writes the bytes, without comparing first.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tavori
