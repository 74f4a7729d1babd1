/*
 * Tests two small decisions: which value, if any, to give a renderer switch from its current
 * setting and the presence of the driver, and whether a path has an entry of any kind. The first
 * works on plain values; the second needs real entries, made in a temporary directory.
 */
#include "renderer_workaround.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>

using namespace tavori;

TEST(RendererWorkaround, OnlyAnUnsetSwitchOnTheNvidiaDriverIsTurnedOn) {
    const struct {
        const char* label;
        // No value means the switch is not set, which differs from set to an empty string. In want
        // it means that the switch is left alone.
        std::optional<std::string_view> current;
        bool nvidia;
        std::optional<std::string_view> want;
    } cases[] = {
        {"unset, driver present", std::nullopt, true, "1"},
        {"unset, no driver", std::nullopt, false, std::nullopt},
        {"set to 1, driver present", "1", true, std::nullopt},
        {"set to 0, driver present", "0", true, std::nullopt},   // the user's choice wins
        {"set empty, driver present", "", true, std::nullopt},   // present but empty is still set
        {"set empty, no driver", "", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(renderer_switch_value(c.current, c.nvidia), c.want);
    }
}

TEST(RendererWorkaround, AnyEntryAtTheMarkerPathCounts) {
    namespace fs = std::filesystem;
    char* made = g_dir_make_tmp("tavori-marker-XXXXXX", nullptr);
    ASSERT_NE(made, nullptr);
    const fs::path dir(made);
    // The path above holds its own copy of the characters, so GLib's string can go already.
    g_free(made);
    std::ofstream(dir / "file") << "x";
    fs::create_directory(dir / "directory");
    fs::create_symlink(dir / "nowhere", dir / "dangling");

    EXPECT_TRUE(file_system_entry_exists(dir / "file"));
    EXPECT_TRUE(file_system_entry_exists(dir / "directory"));
    EXPECT_TRUE(file_system_entry_exists(dir / "dangling"));       // a link is an entry, wherever it points
    EXPECT_FALSE(file_system_entry_exists(dir / "missing"));
    EXPECT_FALSE(file_system_entry_exists(dir / "file" / "below"));  // cannot look: counts as absent
    fs::remove_all(dir);
}
