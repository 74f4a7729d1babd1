/*
 * Checks two text conversions for the tray menu: item ids to actions, where case and trailing
 * spaces count, and shortcut texts to the names GTK uses.
 */
#include "tray_menu.h"

#include <gtest/gtest.h>

using namespace tavori;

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
    // Each modifier goes into angle brackets in its given order, with Ctrl spelled Control, and
    // the key is put in lower case.
    EXPECT_EQ(gtk_accelerator_name("Ctrl+Alt+Space"), "<Control><Alt>space");
    EXPECT_EQ(gtk_accelerator_name("Ctrl+Q"), "<Control>q");
    EXPECT_EQ(gtk_accelerator_name("Shift+Super+F1"), "<Shift><Super>f1");
    // A missing key, an unlisted modifier or a key with a space gives no name at all, not a
    // partial one.
    for (const char* bad : {"", "Ctrl+", "Hyper+Q", "Ctrl++", "Ctrl+Page Up"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(gtk_accelerator_name(bad), std::nullopt);
    }
}
