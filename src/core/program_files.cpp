/*
 * Finds the directory of the program's companion files by looking on disk, with the build tree,
 * when given, settling the answer alone; failures come back as nothing or an empty string, not as
 * exceptions.
 */
#include "program_files.h"

#include <filesystem>

namespace tavori {

std::optional<std::string> program_files_directory(std::string_view executable, std::string_view relative,
                                                   std::string_view build_tree) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!build_tree.empty()) {
        if (fs::is_directory(fs::path(build_tree), ec)) return std::string(build_tree);
        return std::nullopt;
    }
    if (executable.empty()) return std::nullopt;
    // /usr/bin/tavori loses its file name and then bin, so "lib/x" becomes /usr/lib/x.
    const fs::path beside = fs::path(executable).parent_path().parent_path() / fs::path(relative);
    if (fs::is_directory(beside, ec)) return beside.string();
    return std::nullopt;
}

std::string running_program() {
    std::error_code ec;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : executable.string();
}

}  // namespace tavori
