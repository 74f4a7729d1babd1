// Files that come with the program and are not compiled into it: its translations, the page
// process's half of the page bridge.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavori {

// Where the page process's half of the bridge is installed, under the program's prefix (the Debian
// package's /usr, the AppImage's own usr).
inline constexpr std::string_view kWebExtensionsDirectory = "lib/tavori/web-extensions";

// A directory of such files: `relative` beside the program's directory (PREFIX/bin/tavori finds
// PREFIX/relative), else the build tree's (build_tree: empty in a packaged program), else nothing.
// A packaged program never looks at a path of the machine that built it.
std::optional<std::string> program_files_directory(std::string_view executable, std::string_view relative,
                                                   std::string_view build_tree);

// The running program's own file, as the kernel names it; empty when it does not say.
std::string running_program();

}  // namespace tavori
