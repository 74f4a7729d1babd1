// Replacing an AppImage in place with a verified update.
#pragma once

#include "release.h"
#include "result.h"

#include <string>
#include <vector>

namespace tavori {

// Replaces install_path with the new AppImage (the bytes themselves, or the first *.AppImage file of
// a gzip-compressed tar archive), so that the path always holds either the whole old or the whole new
// file, with the old file's permission bits. Works in a locked attempt directory inside the first of
// work_dirs on the install path's file system, after sweeping what killed attempts left there.
// Blocks on the file system; no signature check (install_package runs that first).
Status install_appimage(const Bytes& bytes, const std::string& install_path, const std::vector<std::string>& work_dirs);

}  // namespace tavori
