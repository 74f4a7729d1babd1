// Putting a verified update on disk, by the procedure that the package kind marker names: an
// AppImage replaced in place (appimage_install.h), or a Debian package handed to dpkg with
// administrator rights (debian_install.h).
#pragma once

#include "package_kind.h"
#include "release.h"
#include "result.h"

#include <string>
#include <vector>

namespace tavori {

// Verifies the bytes once more (signature.h), then installs them by the package kind marker:
// deb -> the Debian procedure, anything else -> the AppImage procedure into update.install_path.
// Blocks while the file system works and child processes (password dialogs, dpkg) run: any thread
// but the GUI thread.
Status install_package(const AvailableUpdate& update, const Bytes& bytes, PackageKind marker,
                       const std::vector<std::string>& work_dirs);

// The shapes that package bytes can take.
enum class PackageFormat { appimage, appimage_archive, deb };

// The format of the bytes among those that the procedure for the marker accepts: deb -> a Debian
// package, anything else -> an AppImage file or a gzip-compressed tar archive holding one. Anything
// else is "invalid updater binary format". Any thread.
Result<PackageFormat> recognise_format(const Bytes& bytes, PackageKind marker);

}  // namespace tavori
