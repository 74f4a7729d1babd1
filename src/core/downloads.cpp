#include "downloads.h"

#include "base_directories.h"
#include "environment.h"
#include "file_writer.h"
#include "utf8.h"

#include <cstdlib>

namespace tavori {

namespace {

constexpr std::size_t kMaxNameBytes = 255;  // the longest file name the usual file systems take
constexpr std::size_t kMaxExtensionBytes = 32;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Cuts text to at most limit bytes without splitting a character.
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte left out. While it is a UTF-8 continuation byte the cut would
    // split a character, so the end moves back: with a limit of 255 and a three-byte character at
    // 253 to 255, 253 bytes remain.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Where the extension begins: ".csv", ".tar.gz"; npos for none. A name that is all extension
// (".profile") has none.
std::size_t extension_start(std::string_view name) {
    std::size_t dot = name.rfind('.');
    // The limit counts the dot itself; a longer tail is treated as part of the stem. Refusing a
    // dot at 0 also keeps dot - 1 below from wrapping.
    if (dot == std::string_view::npos || dot == 0 || name.size() - dot > kMaxExtensionBytes) return std::string_view::npos;
    // ".tar" counts only directly before the last dot: in "archive.tar.gz" it starts at 7, and 7 +
    // 4 is the dot at 11.
    std::size_t tar = name.rfind(".tar", dot - 1);
    if (tar != std::string_view::npos && tar > 0 && tar + 4 == dot) return tar;
    return dot;
}

// Keeps the suffix whole and shortens the stem: " (1).csv" takes 8 bytes, which leaves 247 for the
// stem. The comparison keeps the unsigned subtraction from wrapping.
std::string fit(std::string_view stem, std::string_view suffix) {
    std::string out(cut(stem, kMaxNameBytes > suffix.size() ? kMaxNameBytes - suffix.size() : 0));
    out += suffix;
    return out;
}

}  // namespace

std::optional<std::string> download_directory_from_user_dirs(std::string_view user_dirs, std::string_view home) {
    std::optional<std::string> found;
    std::size_t pos = 0;
    while (pos < user_dirs.size()) {
        std::size_t end = user_dirs.find('\n', pos);
        // The last line may lack its newline.
        if (end == std::string_view::npos) end = user_dirs.size();
        std::string_view line = user_dirs.substr(pos, end - pos);
        pos = end + 1;
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        constexpr std::string_view key = "XDG_DOWNLOAD_DIR";
        // A longer name such as XDG_DOWNLOAD_DIRS gets past this prefix test but fails at the "="
        // below.
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        if (line.empty() || line.front() != '"') continue;
        line.remove_prefix(1);
        std::string value;
        bool closed = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A backslash makes the next character literal, so an escaped quote does not end the
            // value.
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        // A line without its closing quote is skipped, and a folder from an earlier line stands.
        if (!closed) continue;
        std::string path;
        // "$HOME" must be a whole path component: with the home /home/u, "$HOME/Load" gives
        // /home/u/Load, while "$HOMER/x" is refused.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            path = std::string(home) + value.substr(5);
        } else if (!value.empty() && value.front() == '/') {
            path = value;
        } else {
            continue;  // the file allows only these two forms
        }
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        // Trailing slashes are dropped on both sides, so that "$HOME/" also compares equal to the
        // home.
        std::string plain_home(home);
        while (plain_home.size() > 1 && plain_home.back() == '/') plain_home.pop_back();
        // The last line wins, as in the shell that the file is written for.
        found = path == plain_home ? std::nullopt : std::optional<std::string>(path);
    }
    return found;
}

std::optional<std::string> user_download_directory() {
    auto home = find_home_directory();
    if (!home) return std::nullopt;
    // Read afresh every time: the desktop's own cache of these folders lives as long as the process,
    // and a folder the user moved meanwhile is the one they expect. Not GLib's reader with a reload
    // of its cache (g_get_user_special_dir): in GLib 2.74 a reload keeps the old folder when the
    // file or its line is gone or no longer valid, "$HOMEWORK/x" is read as "$HOME/WORK/x", and a
    // reload frees the strings an earlier call returned.
    const std::string config_home = *xdg_base_directory(environment("XDG_CONFIG_HOME"), *home, ".config");
    if (auto text = read_file(config_home + "/user-dirs.dirs", 64 * 1024))
        if (auto folder = download_directory_from_user_dirs(*text, *home)) return folder;
    // Also reached when the file names the home itself, because the parser returns nothing for
    // that.
    return *home + "/Downloads";
}

std::string safe_download_name(std::string_view suggested) {
    std::size_t slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (std::size_t i = 0; i < suggested.size();) {
        std::size_t length = utf8_character_length(suggested.substr(i));
        const unsigned char c = static_cast<unsigned char>(suggested[i]);
        if (length == 0 || c < 0x20 || c == 0x7F) {
            // Not text, or a control character: nothing a file name in a notification should carry.
            name += '_';
            // A length of 0 still has to move on by one byte, or the loop would never end.
            i += length ? length : 1;
            continue;
        }
        name.append(suggested.substr(i, length));
        i += length;
    }
    // Leading dots and blanks go in any mixture, but at the end only blanks do: " ..a.csv "
    // becomes "a.csv".
    std::size_t begin = 0;
    while (begin < name.size() && (name[begin] == '.' || is_blank(name[begin]))) ++begin;
    std::size_t end = name.size();
    while (end > begin && is_blank(name[end - 1])) --end;
    name = name.substr(begin, end - begin);
    if (name.empty()) return "download";
    if (name.size() <= kMaxNameBytes) return name;
    std::size_t ext = extension_start(name);
    if (ext == std::string::npos) return std::string(cut(name, kMaxNameBytes));
    return fit(std::string_view(name).substr(0, ext), std::string_view(name).substr(ext));
}

std::string numbered_download_name(std::string_view name, int number) {
    std::size_t ext = extension_start(name);
    std::string_view stem = ext == std::string_view::npos ? name : name.substr(0, ext);
    std::string_view extension = ext == std::string_view::npos ? std::string_view() : name.substr(ext);
    std::string suffix = " (" + std::to_string(number) + ")";
    suffix += extension;
    return fit(stem, suffix);
}

std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(const std::string&)>& taken) {
    std::string candidate(name);
    // The plain name is tried first. Each candidate is built from the original name, so "a (1)" is
    // followed by "a (2)" and not by "a (1) (2)".
    for (int number = 1; taken(candidate); ++number) {
        if (number > 9999) return std::nullopt;
        candidate = numbered_download_name(name, number);
    }
    return candidate;
}

std::string download_failed_body(std::string_view name, std::string_view reason) {
    std::string body(name);
    if (!reason.empty()) {
        body += ": ";
        body += reason;
    }
    return body;
}

}  // namespace tavori
