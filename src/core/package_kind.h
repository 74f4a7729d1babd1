// The kind of package this copy was built into. The packaging step writes it into a fixed-length
// marker in the program file (see tavori-package-kind); the program reads it once.
#pragma once

#include <string_view>

namespace tavori {

enum class PackageKind { none, deb, rpm, appimage, msi, nsis };

// The marker's layout: the prefix, then a NUL-padded field holding one of the kind names.
inline constexpr std::string_view kPackageKindPrefix = "@@tavori-package-kind@@";
inline constexpr std::size_t kPackageKindField = 9;

// "deb", "rpm", "appimage", "msi", "nsis"; anything else is none.
PackageKind parse_package_kind(std::string_view name);
std::string_view package_kind_name(PackageKind kind);

// The kind recorded in the running program.
PackageKind package_kind();

}  // namespace tavori
