/*
 * Checks update bytes once more and passes them to one of two installers. install_package verifies
 * first, so bytes that fail are never installed. Both installers call back into recognise_format
 * and write nothing until it accepts the bytes.
 */
#include "install.h"

#include "appimage_install.h"
#include "debian_install.h"
#include "signature.h"

#include <cstring>
#include <string_view>

namespace tavori {

namespace {

constexpr const char* kInvalidFormat = "invalid updater binary format";

// The size test goes first, so memcmp never reads past a short buffer.
bool starts_with(const Bytes& bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

Result<PackageFormat> recognise_format(const Bytes& bytes, PackageKind marker) {
    using namespace std::string_view_literals;
    if (marker == PackageKind::deb) {
        // The ar header, then the first member's name.
        if (bytes.size() >= 21 && starts_with(bytes, "!<arch>\ndebian-binary"sv)) return PackageFormat::deb;
    } else {
        // 52 bytes that begin with this magic are refused, 53 are enough.
        if (bytes.size() >= 53 && starts_with(bytes, "\x7F" "ELF"sv)) return PackageFormat::appimage;
        // Only the gzip header is tested; an archive without an AppImage fails later, during
        // unpacking.
        if (bytes.size() >= 3 && starts_with(bytes, "\x1F\x8B\x08"sv)) return PackageFormat::appimage_archive;
    }
    return Error{kInvalidFormat};
}

Status install_package(const AvailableUpdate& update, const Bytes& bytes, PackageKind marker,
                       const std::vector<std::string>& work_dirs) {
    if (Status verified = verify(update, bytes); !verified) return verified;
    if (marker == PackageKind::deb) return install_deb(bytes, work_dirs);
    return install_appimage(bytes, update.install_path, work_dirs);
}

}  // namespace tavori
