#include "restart.h"
#include "updates.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavori {
namespace {

TEST(Updates, OnlyAppImageAndDebCopiesUpdate) {
    EXPECT_EQ(install_kind_for(PackageKind::appimage), InstallKind::AppImage);
    EXPECT_EQ(install_kind_for(PackageKind::deb), InstallKind::Deb);
    // The other kinds yield an empty optional, not some default install kind.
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
        {UpdateStatus{true, "1.5.0", UpdateFinish::install}, "Tavori 1.5.0 is ready", "Choose Install Update in the Tavori icon's menu."},
        {UpdateStatus{true, "1.5.0", UpdateFinish::restart}, "Tavori 1.5.0 is ready",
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
    // An empty path counts as none; otherwise the restart would try to launch a program with no
    // name.
    EXPECT_EQ(launch_program(std::string(""), "/usr/bin/tavori"), "/usr/bin/tavori");
}

// The AppImage is the copy's own only when the runtime's directory holds the running program; real
// directories, since the check resolves links.
TEST(Restart, AnAppImageIsOursOnlyWhenItsDirectoryHoldsTheProgram) {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path() / ("running-appimage-" + std::to_string(::getpid()));
    fs::remove_all(base);
    for (const char* dir : {".mount_a/usr/bin", ".mount_ab/usr/bin", "squashfs-root/usr/bin"}) fs::create_directories(base / dir);
    for (const char* file : {".mount_a/usr/bin/tavori", ".mount_ab/usr/bin/tavori", "squashfs-root/usr/bin/tavori"})
        std::ofstream(base / file) << "program";
    fs::create_directory_symlink(base / ".mount_a", base / "link-to-mount");
    const std::string image = "/home/u/Apps/Tavori.AppImage";
    const std::string mounted = (base / ".mount_a/usr/bin/tavori").string();
    const std::string extracted = (base / "squashfs-root/usr/bin/tavori").string();
    const struct {
        std::optional<std::string> appimage, appdir;
        std::string executable;
        bool ours;
    } cases[] = {
        {image, (base / ".mount_a").string(), mounted, true},
        {image, (base / ".mount_a/").string(), mounted, true},
        {image, (base / "link-to-mount").string(), mounted, true},
        {image, (base / ".mount_a/usr/../usr").string(), mounted, true},
        // An extracted copy that inherited another AppImage's variables, or only its APPIMAGE.
        {image, (base / ".mount_a").string(), extracted, false},
        {image, std::nullopt, extracted, false},
        {image, std::string(""), extracted, false},
        // A name that merely begins like the directory does not make it the program's.
        {image, (base / ".mount_a").string(), (base / ".mount_ab/usr/bin/tavori").string(), false},
        // The directory must hold the program, not be it, nor lie inside it.
        {image, mounted, mounted, false},
        {image, (base / ".mount_a/usr/bin/tavori/x").string(), mounted, false},
        {image, (base / "gone").string(), mounted, false},
        {std::nullopt, (base / ".mount_a").string(), mounted, false},
        {std::string(""), (base / ".mount_a").string(), mounted, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appdir.value_or("(unset)") + " holding " + c.executable);
        std::optional<std::string> found = running_appimage(c.appimage, c.appdir, c.executable, false);
        EXPECT_EQ(found.has_value(), c.ours);
        if (c.ours) {
            EXPECT_EQ(*found, image);
        }
    }
    fs::remove_all(base);
}

// The program file can be the AppImage itself (APPIMAGE names the running file), and a copy marked
// as an AppImage that was started without APPIMAGE runs from the file that was started; only an
// APPIMAGE that is neither the running file nor the AppImage whose directory holds the program is
// another program's. A restart follows the same answer.
TEST(Restart, TheRunningFileAndAMarkedCopyWithoutAppImageAreTheirOwn) {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path() / ("own-appimage-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base / "Apps");
    fs::create_directories(base / "usr/bin");
    std::ofstream(base / "Apps/Tavori.AppImage") << "program";
    std::ofstream(base / "Apps/Other.AppImage") << "another program";
    std::ofstream(base / "usr/bin/tavori") << "program";
    fs::create_symlink(base / "Apps/Tavori.AppImage", base / "Apps/tavori-link");
    const std::string own = (base / "Apps/Tavori.AppImage").string();
    const std::string other = (base / "Apps/Other.AppImage").string();
    const std::string deb = (base / "usr/bin/tavori").string();
    const struct {
        std::optional<std::string> appimage, appdir;
        std::string executable;
        bool marked;
        std::optional<std::string> found;
    } cases[] = {
        {own, std::nullopt, own, true, own},
        {own, std::nullopt, own, false, own},
        {(base / "Apps/tavori-link").string(), std::nullopt, own, true, (base / "Apps/tavori-link").string()},
        {own, (base / "usr").string(), own, true, own},  // an APPDIR that says nothing of it
        {std::nullopt, std::nullopt, own, true, own},
        {std::string(""), std::nullopt, own, true, own},
        {std::nullopt, std::nullopt, deb, false, std::nullopt},
        // Another program's AppImage, inherited, is never this copy's, marked or not.
        {other, std::nullopt, own, true, std::nullopt},
        {other, std::nullopt, deb, false, std::nullopt},
        {(base / "gone.AppImage").string(), std::nullopt, own, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appimage.value_or("(unset)") + " for " + c.executable);
        std::optional<std::string> found = running_appimage(c.appimage, c.appdir, c.executable, c.marked);
        EXPECT_EQ(found, c.found);
        // The restart starts what was found, else the running file: never a foreign APPIMAGE.
        EXPECT_EQ(launch_program(found, c.executable), c.found.value_or(c.executable));
    }
    fs::remove_all(base);
}

}  // namespace
}  // namespace tavori
