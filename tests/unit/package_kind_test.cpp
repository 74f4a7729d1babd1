/*
 * Checks that each package kind survives the way to its name and back, that parsing takes the
 * exact lower-case name with nothing around it, and that this test program itself reports no
 * package kind.
 */
#include "package_kind.h"

#include <gtest/gtest.h>

using namespace tavori;

TEST(PackageKind, NamesReadBackAndAnythingElseIsNone) {
    for (PackageKind kind : {PackageKind::deb, PackageKind::rpm, PackageKind::appimage, PackageKind::msi,
                             PackageKind::nsis, PackageKind::none}) {
        SCOPED_TRACE(std::string(package_kind_name(kind)));
        EXPECT_EQ(parse_package_kind(package_kind_name(kind)), kind);
        EXPECT_LE(package_kind_name(kind).size(), kPackageKindField);  // fits the marker's field
    }
    for (const char* other : {"", "DEB", "AppImage", "deb ", "appimage\n", "debian", "snap"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(parse_package_kind(other), PackageKind::none);
    }
}

TEST(PackageKind, AFreshBuildIsNone) { EXPECT_EQ(package_kind(), PackageKind::none); }
