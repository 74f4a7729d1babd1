/*
 * Checks where the program's own files go, given HOME and the XDG variables. The home tests follow
 * one value of HOME through find_home_directory, the app menu's inputs and the window state file,
 * which must agree. The others check which paths usable_base_directory accepts, and that
 * prepare_base_directories applies this to the environment, unsetting bad values and creating a
 * missing cache directory.
 */
#include "base_directories.h"

#include "app_menu.h"
#include "environment_fixture.h"
#include "window_state.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

using namespace tavori;
namespace fs = std::filesystem;

namespace {

class BaseDirectories : public HomeEnvironment {
protected:
    void SetUp() override {
        std::random_device r;
        dir = fs::temp_directory_path() / ("tavori-base-dirs-" + std::to_string(r()) + std::to_string(r()));
        fs::create_directories(dir);
        // A path that exists without being a directory, for the cases that must be refused.
        std::ofstream(dir / "a-file") << "not a directory\n";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
};

using HomeDirectory = HomeEnvironment;

// One home for every file of ours: an empty HOME is no home, and the account's is taken instead, so
// that neither the window state, nor the app menu's files, nor the login entry end up under the
// directory the program was started in.
TEST_F(HomeDirectory, AnEmptyOrMissingHomeIsTheAccountsHome) {
    // The user database is asked by user id, so this answer doesn't depend on the HOME values set
    // below.
    const std::string account = getpwuid(getuid())->pw_dir;
    ASSERT_FALSE(account.empty());
    const std::string id = "org.tavori.planner.desktopapp";
    const struct {
        const char* why;
        std::optional<std::string> home;
        std::string want;
    } cases[] = {
        {"set", "/somewhere/else", "/somewhere/else"},
        {"set again", "/home/u", "/home/u"},
        {"empty", "", account},
        {"unset", std::nullopt, account},
    };
    // A value from the surrounding environment could take the place of .config below the home, and
    // the window state file would not follow HOME.
    set_variable("XDG_CONFIG_HOME", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        set_variable("HOME", c.home);
        auto home = find_home_directory();
        ASSERT_TRUE(home.ok()) << home.error().text;
        EXPECT_EQ(*home, c.want);
        EXPECT_EQ(app_menu_inputs().home, c.want);
        auto file = window_state_file_here(id);
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->string(), c.want + "/.config/" + id + "/.window-state.json");
    }
}

// A path with nothing there yet is usable because it can still be created. "a-file/below" doesn't
// exist either, but its parent is a file, so it never could be.
TEST_F(BaseDirectories, OnlyAbsolutePathsOfDirectoriesOrOfNothingYetAreUsable) {
    EXPECT_TRUE(usable_base_directory(dir.string()));
    EXPECT_TRUE(usable_base_directory((dir / "not-yet" / "deeper").string()));
    EXPECT_FALSE(usable_base_directory(""));
    EXPECT_FALSE(usable_base_directory("relative/config"));
    EXPECT_FALSE(usable_base_directory("./config"));
    EXPECT_FALSE(usable_base_directory((dir / "a-file").string()));
    EXPECT_FALSE(usable_base_directory((dir / "a-file" / "below").string()));
    EXPECT_FALSE(usable_base_directory("/dev/null"));
}

TEST_F(BaseDirectories, UnusableValuesLeaveTheEnvironmentAndUsableOnesStay) {
    ::setenv("XDG_CONFIG_HOME", "config", 1);
    ::setenv("XDG_DATA_HOME", "", 1);
    ::setenv("XDG_CACHE_HOME", (dir / "a-file").c_str(), 1);
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    // Each of the first three values is bad in its own way: relative, empty, and naming a file.
    // They are unset and not corrected, so that later readers see no value at all.
    prepare_base_directories();
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
    EXPECT_EQ(std::getenv("XDG_DATA_HOME"), nullptr);
    EXPECT_EQ(std::getenv("XDG_CACHE_HOME"), nullptr);
    // This must stop the test on null, since the next line builds a string from the pointer.
    ASSERT_NE(std::getenv("XDG_STATE_HOME"), nullptr);
    EXPECT_EQ(std::string(std::getenv("XDG_STATE_HOME")), dir.string());
}

TEST_F(BaseDirectories, ACacheDirectoryThatIsNotThereYetIsMadePrivate) {
    // Two levels are missing, so the parent has to be made as well. The mode is checked on the
    // last one only.
    const fs::path cache = dir / "not-yet" / "cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    prepare_base_directories();
    ASSERT_TRUE(fs::is_directory(cache));
    // Owner-only access, 0700: the group and others get nothing.
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(std::string(std::getenv("XDG_CACHE_HOME")), cache.string());
}

}  // namespace
