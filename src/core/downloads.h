// Downloads that a page starts (an export, an attachment) land in the user's download folder under
// a name that is safe there and takes nothing that is already there.
#pragma once

#include "i18n.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavori {

// The download folder of the desktop's user-dirs file (the text of user-dirs.dirs), or nothing when
// the file does not name one: its XDG_DOWNLOAD_DIR line, with "$HOME" put in front as written. A
// folder equal to the home itself means the user switched the folder off.
std::optional<std::string> download_directory_from_user_dirs(std::string_view user_dirs, std::string_view home);

// The folder downloads go to, read afresh on each call: XDG_CONFIG_HOME (when absolute, else
// .config in the home) /user-dirs.dirs, else "Downloads" in the home (find_home_directory).
std::optional<std::string> user_download_directory();

// A name that stays inside the folder whatever the server suggested: only the part after the last
// slash or backslash, control characters as "_", without leading dots or surrounding blanks (no
// hidden files, no "." or ".."), at most 255 bytes (the extension kept), and "download" when
// nothing is left.
std::string safe_download_name(std::string_view suggested);

// "report.csv" numbered 1 is "report (1).csv"; "archive.tar.gz" is "archive (1).tar.gz".
std::string numbered_download_name(std::string_view name, int number);

// The first of name, "name (1)", "name (2)" ... that taken() refuses; nothing after 9999 tries.
std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& taken);

// The notification texts for a download that ended (marked only: shown through _()).
inline constexpr const char* kDownloadCompleteTitle = N_("Download complete");
inline constexpr const char* kDownloadFailedTitle = N_("Download failed");
std::string download_failed_body(std::string_view name, std::string_view reason);

}  // namespace tavori
