#include "restart.h"
#include "updates.h"

#include <gtest/gtest.h>

namespace tavori {
namespace {

TEST(Updates, OnlyAppImageAndDebCopiesUpdate) {
    EXPECT_EQ(install_kind_for(PackageKind::appimage), InstallKind::AppImage);
    EXPECT_EQ(install_kind_for(PackageKind::deb), InstallKind::Deb);
    for (PackageKind other : {PackageKind::none, PackageKind::rpm, PackageKind::msi, PackageKind::nsis})
        EXPECT_FALSE(install_kind_for(other));
    EXPECT_EQ(install_kind_text(InstallKind::AppImage), "AppImage");
    EXPECT_EQ(install_kind_text(InstallKind::Deb), "Deb");
}

TEST(Updates, UserCheckSaysOneThingForEachOutcome) {
    struct Case {
        Result<UpdateStatus> outcome;
        std::string title, body;
    };
    const Case cases[] = {
        {Error{"offline"}, "Couldn't check for updates", "Tavori will try again later by itself."},
        {UpdateStatus{false, std::nullopt, std::nullopt}, "Tavori can't update itself",
         "This copy (1.4.0) wasn't installed from the AppImage or the .deb."},
        {UpdateStatus{true, "1.5.0", "install"}, "Tavori 1.5.0 is ready", "Choose Install Update in the Tavori icon's menu."},
        {UpdateStatus{true, "1.5.0", "restart"}, "Tavori 1.5.0 is ready",
         "Choose Restart to Update in the Tavori icon's menu."},
        {UpdateStatus{true, std::nullopt, std::nullopt}, "Tavori is up to date", "You have the newest version, 1.4.0."},
    };
    for (const Case& c : cases) {
        UpdateNotice notice = user_check_notice(c.outcome, "1.4.0");
        EXPECT_EQ(notice.title, c.title);
        EXPECT_EQ(notice.body, c.body);
    }
}

TEST(Restart, StartsTheAppImageFileWhenThereIsOne) {
    EXPECT_EQ(launch_program(std::string("/home/u/Apps/Tavori.AppImage"), "/tmp/.mount_x/usr/bin/tavori"),
              "/home/u/Apps/Tavori.AppImage");
    EXPECT_EQ(launch_program(std::nullopt, "/usr/bin/tavori"), "/usr/bin/tavori");
    EXPECT_EQ(launch_program(std::string(""), "/usr/bin/tavori"), "/usr/bin/tavori");
}

}  // namespace
}  // namespace tavori
