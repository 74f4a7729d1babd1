/*
 * Turns the two optional launch values, an activation token and a startup id, into an Activation
 * with launch_activation, then asks token_for_display what each kind of display gets from it. Each
 * table row pairs one combination of values with the Wayland and X11 answers, where an empty
 * string stands for no token.
 */
#include "activation.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tavori;

// What a launch brings, and which of it a window on each kind of display gets.
TEST(Activation, EachDisplayTakesTheTokenItUnderstands) {
    const std::optional<std::string> unset;
    const struct {
        const char* what;
        std::optional<std::string> activation_token, startup_id;
        const char *wayland, *x11;
    } cases[] = {
        {"a launcher on Wayland (GLib sets both to one token)", "tok", "tok", "tok", "tok"},
        {"a Wayland launcher that sets only the newer variable", "tok", unset, "tok", ""},
        {"an X11 launcher, or a Wayland one that knows only the older variable", unset, "id_TIME42", "id_TIME42",
         "id_TIME42"},
        {"the two differ: each display its own", "tok", "id_TIME42", "tok", "id_TIME42"},
        {"set but empty counts as none", "", "", "", ""},
        {"an empty newer one leaves the older", "", "id", "id", "id"},
        {"neither", unset, unset, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Activation activation = launch_activation(c.activation_token, c.startup_id);
        EXPECT_EQ(token_for_display(activation, DisplayKind::wayland), c.wayland);
        EXPECT_EQ(token_for_display(activation, DisplayKind::x11), c.x11);
        EXPECT_EQ(token_for_display(activation, DisplayKind::other), "");
        // An activation is empty when neither display gets a token. With only the newer value set,
        // Wayland gets "tok" and X11 nothing, so it is not empty.
        EXPECT_EQ(activation.empty(), std::string(c.wayland).empty() && std::string(c.x11).empty());
    }
}
