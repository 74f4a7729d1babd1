#include "app_badge.h"

#include "app_menu.h"
#include "page_calls.h"

#include <gtest/gtest.h>

using namespace tavori;

TEST(AppBadge, WholeNumbersSetACountNoArgumentADotAndZeroClears) {
    const struct {
        const char* args;
        Badge want;
    } cases[] = {
        {R"({"type":"number","contents":3})", {Badge::Kind::count, 3}},
        {R"({"type":"number","contents":1})", {Badge::Kind::count, 1}},
        {R"({"type":"number","contents":9007199254740991})", {Badge::Kind::count, kLargestBadge}},
        {R"({"type":"number","contents":0})", {}},
        {R"({})", {Badge::Kind::dot, 0}},
        {"", {Badge::Kind::dot, 0}},
        {"null", {Badge::Kind::dot, 0}},
        {R"({"type":"undefined"})", {Badge::Kind::dot, 0}},
    };
    for (const auto& c : cases) {
        auto badge = decode_badge(c.args);
        ASSERT_TRUE(badge) << c.args << ": " << badge.error().text;
        EXPECT_EQ(*badge, c.want) << c.args;
    }
}

TEST(AppBadge, WhatABrowserRefusesIsRefusedAsATypeError) {
    for (const char* args : {
             R"({"type":"number","contents":-1})",
             R"({"type":"number","contents":-9007199254740991})",
             R"({"type":"number","contents":2.5})",
             R"({"type":"number","contents":-0.5})",
             R"({"type":"number","contents":0.1})",
             R"({"type":"number","contents":null})",              // NaN and the infinities
             R"({"type":"number","contents":9007199254740992})",  // beyond what a page's number holds exactly
             R"({"type":"number","contents":18446744073709551615})",
             R"({"type":"number","contents":1e+21})",
             R"({"type":"string","contents":"3"})",
             R"({"type":"boolean","contents":true})",
             R"({"type":"object","contents":null})",
             R"({"type":"object","contents":{}})",
             R"({"type":"symbol"})",
             R"({"type":"function"})",
             R"({"type":"bigint"})",
             R"({"type":"number"})",
             R"({"contents":3})",
             R"({"type":3,"contents":3})",
             R"([3])",
             R"(3)",
         }) {
        auto badge = decode_badge(args);
        ASSERT_FALSE(badge) << args;
        EXPECT_EQ(badge.error().text.rfind(std::string(kBadgeRefusalPrefix), 0), 0u) << badge.error().text;
    }
}

TEST(AppBadge, TheCommandCarriesTheBadge) {
    auto command = decode_command(kBadgeCommand, R"({"type":"number","contents":7})");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->kind, CommandKind::set_badge);
    EXPECT_EQ(command->badge, (Badge{Badge::Kind::count, 7}));
    EXPECT_FALSE(decode_command(kBadgeCommand, R"({"type":"number","contents":-7})"));
}

TEST(AppBadge, TheSignalNamesTheEntryTheCopyWasInstalledWith) {
    EXPECT_EQ(launcher_entry_uri(PackageKind::deb), "application://tavori.desktop");
    EXPECT_EQ(launcher_entry_uri(PackageKind::rpm), "application://tavori.desktop");
    EXPECT_EQ(launcher_entry_uri(PackageKind::none), "application://tavori.desktop");
    // An AppImage's own entry, the one it puts into the app menu.
    EXPECT_EQ(launcher_entry_uri(PackageKind::appimage),
              "application://" + app_menu_paths(std::nullopt, "/home/me").desktop_entry.filename().string());
}

TEST(AppBadge, ADotIsAVisibleCountOfZero) {
    EXPECT_EQ(launcher_entry_properties({Badge::Kind::count, 12}), (LauncherEntryProperties{12, true}));
    EXPECT_EQ(launcher_entry_properties({Badge::Kind::dot, 0}), (LauncherEntryProperties{0, true}));
    EXPECT_EQ(launcher_entry_properties({}), (LauncherEntryProperties{0, false}));
}
