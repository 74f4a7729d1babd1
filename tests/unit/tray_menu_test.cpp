#include "tray_menu.h"

#include <gtest/gtest.h>

using namespace tavori;

TEST(TrayMenu, SevenEntriesInOrder) {
    for (bool login : {false, true}) {
        SCOPED_TRACE(login);
        auto entries = tray_menu_entries(login);
        ASSERT_EQ(entries.size(), 7u);
        const struct {
            TrayEntryKind kind;
            const char* id;
            const char* label;
            const char* accelerator;
        } want[] = {
            {TrayEntryKind::item, "open", "Open Tavori", ""},
            {TrayEntryKind::item, "add", "Quick add", "Ctrl+Alt+Space"},
            {TrayEntryKind::separator, "", "", ""},
            {TrayEntryKind::check_item, "login", "Open at login", ""},
            {TrayEntryKind::item, "check", "Check for Updates\xe2\x80\xa6", ""},
            {TrayEntryKind::separator, "", "", ""},
            {TrayEntryKind::item, "quit", "Quit Tavori", "Ctrl+Q"},
        };
        for (std::size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(entries[i].kind, want[i].kind);
            EXPECT_EQ(entries[i].id, want[i].id);
            EXPECT_EQ(entries[i].label, want[i].label);
            EXPECT_EQ(entries[i].accelerator, want[i].accelerator);
            EXPECT_EQ(entries[i].checked, login && entries[i].id == "login");
        }
        EXPECT_EQ(entries[4].label.size(), 20u);  // one ellipsis character, not three dots
    }
}

TEST(TrayMenu, ChoicesAreMatchedByExactId) {
    const struct {
        const char* id;
        TrayAction action;
    } cases[] = {
        {"open", TrayAction::open},
        {"add", TrayAction::quick_add},
        {"login", TrayAction::toggle_login},
        {"check", TrayAction::check_for_updates},
        {"quit", TrayAction::quit},
        {"install", TrayAction::install_update},
        {"restart", TrayAction::restart_update},
        {"Open", TrayAction::none},
        {"quit ", TrayAction::none},
        {"", TrayAction::none},
        {"remove", TrayAction::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(tray_action(c.id), c.action);
    }
}

TEST(TrayMenu, AcceleratorTextsBecomeGtkNames) {
    EXPECT_EQ(gtk_accelerator_name("Ctrl+Alt+Space"), "<Control><Alt>space");
    EXPECT_EQ(gtk_accelerator_name("Ctrl+Q"), "<Control>q");
    EXPECT_EQ(gtk_accelerator_name("Shift+Super+F1"), "<Shift><Super>f1");
    for (const char* bad : {"", "Ctrl+", "Hyper+Q", "Ctrl++", "Ctrl+Page Up"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(gtk_accelerator_name(bad), std::nullopt);
    }
}

TEST(TrayMenu, CannotUpdateNoticeNamesTheRunningVersion) {
    auto notice = cannot_update_notice("1.4.0");
    EXPECT_EQ(notice.title, "Tavori can't update itself");
    EXPECT_EQ(notice.body, "This copy (1.4.0) wasn't installed from the AppImage or the .deb.");
}
