/*
 * Checks the decisions behind a desktop-wide shortcut, without a display or a bus. The kind of
 * display picks the mechanism; for the portal, further functions write the trigger, work out the
 * request's object path and turn the answers to the session and bind requests into a result or a
 * readable error. Failed bus calls get their text from the D-Bus error name.
 */
#include "global_shortcut_rules.h"

#include <gtest/gtest.h>

namespace tavori {
namespace {

TEST(ShortcutMechanism, FollowsTheDisplay) {
    EXPECT_EQ(*shortcut_mechanism(DisplayKind::x11), ShortcutMechanism::x11_grab);
    EXPECT_EQ(*shortcut_mechanism(DisplayKind::wayland), ShortcutMechanism::portal);
    auto none = shortcut_mechanism(DisplayKind::other);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "this display has no desktop-wide shortcuts");
}

TEST(PortalTrigger, IsWrittenInTheShortcutsFormat) {
    EXPECT_EQ(portal_trigger(quick_add_shortcut), "CTRL+ALT+space");
    // The modifiers are bits, so the order they are combined in is lost; the text always has CTRL,
    // ALT, SHIFT, LOGO and then the key, with Super written as LOGO.
    EXPECT_EQ(portal_trigger(Shortcut{kSuper | kShift | kAlt | kControl, Key::space}), "CTRL+ALT+SHIFT+LOGO+space");
    EXPECT_EQ(portal_trigger(Shortcut{0, Key::space}), "space");
}

TEST(PortalRequestPath, FollowsTheSenderAndToken) {
    // The sender's leading colon is dropped and its dots become underscores, since an object path
    // may hold neither: ":1.42" gives "1_42". The portal defines this rule, so a caller can know
    // the path and listen there before it makes the request.
    EXPECT_EQ(portal_request_path(":1.42", "tavori1"), "/org/freedesktop/portal/desktop/request/1_42/tavori1");
    EXPECT_EQ(portal_request_path(":12.7.3", "t"), "/org/freedesktop/portal/desktop/request/12_7_3/t");
}

// The code decides before the handle is looked at: code 1 is declined even with a handle present.
// Code 0 needs a handle that is not empty, and an unknown code such as 7 reads as a failure like
// 2.
TEST(SessionResponse, GivesTheHandleOrWhyNot) {
    struct Case {
        std::uint32_t code;
        std::optional<std::string> handle;
        const char* expected;  // the handle, or the error text
        bool ok;
    };
    const Case cases[] = {
        {0, "/org/freedesktop/portal/desktop/session/1_42/s", "/org/freedesktop/portal/desktop/session/1_42/s", true},
        {0, std::nullopt, "the desktop's shortcut service gave no session", false},
        {0, "", "the desktop's shortcut service gave no session", false},
        {1, "/x", "the desktop declined it", false},
        {2, std::nullopt, "the desktop's shortcut service failed", false},
        {7, std::nullopt, "the desktop's shortcut service failed", false},
    };
    for (const Case& c : cases) {
        auto got = read_session_response(c.code, c.handle);
        // This has to stop the test on a mismatch, because the next line reads the value or the
        // error according to what was expected.
        ASSERT_EQ(bool(got), c.ok) << c.code;
        EXPECT_EQ(c.ok ? *got : got.error().text, c.expected) << c.code;
    }
}

// Code 0 alone is not enough, as the desktop may accept the request and bind nothing. Our id must
// be in the list, anywhere in it, and with the same case.
TEST(BindResponse, SucceedsOnlyWithOurShortcutBound) {
    EXPECT_TRUE(read_bind_response(0, {"quick-add"}));
    EXPECT_TRUE(read_bind_response(0, {"other", "quick-add"}));
    struct Case {
        std::uint32_t code;
        std::vector<std::string> ids;
        const char* expected;
    };
    const Case cases[] = {
        {0, {}, "the desktop left it unbound"},
        {0, {"other"}, "the desktop left it unbound"},
        {0, {"Quick-Add"}, "the desktop left it unbound"},
        {1, {"quick-add"}, "the desktop declined it"},
        {2, {}, "the desktop's shortcut service failed"},
    };
    for (const Case& c : cases) {
        Status got = read_bind_response(c.code, c.ids);
        ASSERT_FALSE(got) << c.code;
        EXPECT_EQ(got.error().text, c.expected);
    }
}

// Five error names mean that nobody answers for the portal, and the bus's own message is dropped
// for them. Any other name, even an empty one, keeps the message after the general text.
TEST(PortalCallError, SaysPlainlyWhenThereIsNoPortal) {
    for (const char* name : {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.UnknownMethod",
                             "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.UnknownObject",
                             "org.freedesktop.DBus.Error.NameHasNoOwner"})
        EXPECT_EQ(portal_call_error_text(name, "whatever the bus said"), "the desktop has no shortcut portal") << name;
    EXPECT_EQ(portal_call_error_text("org.freedesktop.portal.Error.Failed", "no backend"),
              "the desktop's shortcut service failed: no backend");
    EXPECT_EQ(portal_call_error_text("", "timed out"), "the desktop's shortcut service failed: timed out");
}

}  // namespace
}  // namespace tavori
