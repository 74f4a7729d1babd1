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

// Only what can be a token is one; anything else is no token at all, wherever it came from.
TEST(Activation, TokensOverTheBoundOrNotPrintableAsciiAreNone) {
    const std::string longest(kMaxActivationTokenBytes, 'a');
    struct Case {
        std::string token;
        bool kept;
    };
    const Case cases[] = {
        {"", true},
        {"gnome-shell/Tavori/1234-0-host_TIME56789", true},
        {"_TIME123 with space ~!", true},
        {longest, true},
        {longest + "a", false},
        {std::string(64 * 1024, 'a'), false},
        {"tab\there", false},
        {"line\nfeed", false},
        {std::string("nul\0inside", 10), false},
        {"del\x7f", false},
        {"caf\xc3\xa9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(usable_activation_token(c.token), c.kept ? c.token : "") << c.token.size();
        Activation launched = launch_activation(c.token, c.token);
        EXPECT_EQ(launched.activation_token, c.kept ? c.token : "");
        EXPECT_EQ(launched.desktop_startup_id, c.kept ? c.token : "");
    }
}
