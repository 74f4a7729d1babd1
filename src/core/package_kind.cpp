#include "package_kind.h"

#include <cstring>
#include <string>

// The marker lives in read-only data with external linkage, marked used, so that neither the
// compiler nor the linker can drop it.
extern "C" __attribute__((used)) const char tavori_package_kind_marker[] = "@@tavori-package-kind@@none\0\0\0\0\0";

namespace tavori {

PackageKind parse_package_kind(std::string_view name) {
    if (name == "deb") return PackageKind::deb;
    if (name == "rpm") return PackageKind::rpm;
    if (name == "appimage") return PackageKind::appimage;
    if (name == "msi") return PackageKind::msi;
    if (name == "nsis") return PackageKind::nsis;
    return PackageKind::none;
}

std::string_view package_kind_name(PackageKind kind) {
    switch (kind) {
        case PackageKind::deb: return "deb";
        case PackageKind::rpm: return "rpm";
        case PackageKind::appimage: return "appimage";
        case PackageKind::msi: return "msi";
        case PackageKind::nsis: return "nsis";
        case PackageKind::none: break;
    }
    return "none";
}

PackageKind package_kind() {
    // Read through a volatile pointer: the bytes are rewritten in the file after linking.
    const volatile char* field = tavori_package_kind_marker + kPackageKindPrefix.size();
    std::string name;
    for (std::size_t i = 0; i < kPackageKindField && field[i] != '\0'; ++i) name += field[i];
    return parse_package_kind(name);
}

}  // namespace tavori
