// Putting a verified update on disk: an AppImage replaced in place, or a Debian package handed to
// dpkg with administrator rights.
#pragma once

#include "package_kind.h"
#include "release.h"
#include "result.h"

#include <optional>
#include <string>
#include <vector>

namespace tavori {

// Where an installation may make its work directory, in order: TMPDIR (else /tmp), the user's
// cache directory (XDG_CACHE_HOME when absolute, else HOME/.cache; skipped without either), the
// directory of the install path (skipped when it has none).
struct WorkDirectoryEnvironment {
    std::optional<std::string> tmpdir;
    std::optional<std::string> xdg_cache_home;
    std::optional<std::string> home;
};
std::vector<std::string> work_directories(const std::string& install_path, const WorkDirectoryEnvironment& env);

// The process's own environment, read now.
WorkDirectoryEnvironment current_work_directory_environment();

// Removes what AppImage installations that were killed left in the work directories (their
// directories, each with a copy of the old program): ours by owner and name, and held by no running
// installation. Blocks on the file system; run at start off the GUI thread, and before each
// installation.
void remove_leftover_attempts(const std::vector<std::string>& work_dirs);

// Verifies the bytes once more (signature.h), then installs them by the package kind marker:
// deb -> the Debian procedure, rpm -> the RPM one, anything else -> the AppImage procedure into
// update.install_path. Blocks while child processes (password dialogs, dpkg) run.
Status install_package(const AvailableUpdate& update, const Bytes& bytes, PackageKind marker,
                       const std::vector<std::string>& work_dirs);

// The shapes that package bytes can take.
enum class PackageFormat { appimage, appimage_archive, deb, rpm };

// The format of the bytes among those that the procedure for the marker accepts: deb -> a Debian
// package, rpm -> an RPM package, anything else -> an AppImage file or a gzip-compressed tar archive
// holding one. Anything else is "invalid updater binary format".
Result<PackageFormat> recognise_format(const Bytes& bytes, PackageKind marker);

// The procedures themselves, without the signature check that install_package runs first.
// The AppImage procedure replaces install_path so that it always holds either the whole old or the
// whole new file; the other two hand the package to dpkg -i or rpm -U with administrator rights.
Status install_appimage(const Bytes& bytes, const std::string& install_path, const std::vector<std::string>& work_dirs);
Status install_deb(const Bytes& bytes, const std::vector<std::string>& work_dirs);
Status install_rpm(const Bytes& bytes, const std::vector<std::string>& work_dirs);

}  // namespace tavori
