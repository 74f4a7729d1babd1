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

// A directory of such files, or nothing. A program of the build tree (build_tree not empty) takes
// only the build tree's; a packaged one (build_tree empty) only `relative` under its own prefix
// (PREFIX/bin/tavori finds PREFIX/relative). Never both: a build tree in a shared folder (/tmp/b)
// has beside it a folder that anybody may create (/tmp/lib/...), and what is there would run in the
// page process or speak on the program's pages. A packaged program never looks at a path of the
// machine that built it.
std::optional<std::string> program_files_directory(std::string_view executable, std::string_view relative,
                                                   std::string_view build_tree);

// The running program's own file, as the kernel names it; empty when it does not say.
std::string running_program();

}  // namespace tavori
