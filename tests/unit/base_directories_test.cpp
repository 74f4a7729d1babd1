#include "file_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace tavori;
namespace fs = std::filesystem;

namespace {

class BaseDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device r;
        dir = fs::temp_directory_path() / ("tavori-base-dirs-" + std::to_string(r()) + std::to_string(r()));
        fs::create_directories(dir);
        std::ofstream(dir / "a-file") << "not a directory\n";
        for (const char* name : kBaseDirectoryVariables) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
};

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
    prepare_base_directories();
    EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), nullptr);
    EXPECT_EQ(std::getenv("XDG_DATA_HOME"), nullptr);
    EXPECT_EQ(std::getenv("XDG_CACHE_HOME"), nullptr);
    ASSERT_NE(std::getenv("XDG_STATE_HOME"), nullptr);
    EXPECT_EQ(std::string(std::getenv("XDG_STATE_HOME")), dir.string());
}

TEST_F(BaseDirectories, ACacheDirectoryThatIsNotThereYetIsMadePrivate) {
    const fs::path cache = dir / "not-yet" / "cache";
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    prepare_base_directories();
    ASSERT_TRUE(fs::is_directory(cache));
    EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(std::string(std::getenv("XDG_CACHE_HOME")), cache.string());
}

}  // namespace
