// Opening links that leave the service in the user's own programs.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavori {

using Environment = std::map<std::string, std::string>;

// Only these schemes are ever handed to the opener.
bool is_openable_scheme(std::string_view scheme);

// The opener's environment: ours, less what an AppImage runtime points into its mounted image
// (only when APPDIR is set and is text). Values that are not UTF-8 are inherited unchanged.
Environment opener_environment(const Environment& ours);

// The process's environment as it is now.
Environment current_environment();

// An environment as exec and spawn take it ("NAME=value" strings, then a null pointer), valid as long
// as this object lives.
class EnvironmentBlock {
public:
    explicit EnvironmentBlock(const Environment& environment);
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// Starts "xdg-open URL" on its own, without the AppImage runtime's environment. Never fails towards
// the caller and never waits for the opener. Main thread only.
void open_external(std::string_view url);

// Starts "xdg-open" with the directory's file: URI, the same way: the desktop's own program for
// folders shows it. Main thread only.
void open_folder(const std::string& directory);

}  // namespace tavori
