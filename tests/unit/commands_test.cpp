#include "page_calls.h"

#include <gtest/gtest.h>

namespace tavori {
namespace {

const std::string kNotifyPrefix = "invalid args `options` for command `notify`: ";

// A missing options key and one of the wrong type are told apart. Empty text, null, an empty
// object, an array and a key in another case all count as missing, with the exact wording fixed; a
// null, a string or an array under the right key only has to fail with the prefix.
TEST(Commands, NotifyNeedsAnOptionsObject) {
    const struct {
        const char* args;
        const char* reason;  // nullptr: only the prefix is fixed
    } cases[] = {
        {"", "command notify missing required key options"},
        {"null", "command notify missing required key options"},
        {"{}", "command notify missing required key options"},
        {"{\"Options\":{}}", "command notify missing required key options"},
        {"[]", "command notify missing required key options"},
        {"{\"options\":null}", nullptr},
        {"{\"options\":\"title\"}", nullptr},
        {"{\"options\":[]}", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        auto decoded = decode_command("plugin:notification|notify", c.args);
        ASSERT_FALSE(decoded);
        if (c.reason) {
            EXPECT_EQ(decoded.error().text, kNotifyPrefix + c.reason);
        } else {
            // rfind with position 0 can match only at the very start, so a result of 0 means the
            // text begins with the prefix.
            EXPECT_EQ(decoded.error().text.rfind(kNotifyPrefix, 0), 0u) << decoded.error().text;
        }
    }
}

// The id must be a whole number from -2147483648 to 2147483647. 4294967296 is the telling case:
// cut to 32 bits it would become 0 and pass unnoticed. Nothing is converted either, so the string
// "1", the fraction 1.5 and 0 for a boolean are refused. Lists are checked element by element, but
// the inside of a schedule object is not: an at of "x" passes.
TEST(Commands, EachOptionMemberHasItsType) {
    const struct {
        const char* options;
        bool ok;
    } cases[] = {
        {R"({"id":2147483647})", true},
        {R"({"id":-2147483648})", true},
        {R"({"id":2147483648})", false},   // beyond 32 bits
        {R"({"id":-2147483649})", false},
        {R"({"id":4294967296})", false},
        {R"({"id":1.5})", false},
        {R"({"id":"1"})", false},
        {R"({"title":5})", false},
        {R"({"body":true})", false},
        {R"({"icon":{}})", false},
        {R"({"sound":["bell"]})", false},
        {R"({"schedule":"tomorrow"})", false},
        {R"({"schedule":{"at":"x"}})", true},
        {R"({"groupSummary":"yes"})", false},
        {R"({"silent":0})", false},
        {R"({"inboxLines":["a","b"]})", true},
        {R"({"inboxLines":["a",1]})", false},
        {R"({"attachments":[{"id":"a"}]})", true},
        {R"({"attachments":["a"]})", false},
        {R"({"extra":[]})", false},
        {R"({"title":null,"body":null,"id":null,"extra":null})", true},  // null is absent
        {R"({"title":"t","whatever":[1,2],"tag":"x"})", true},          // unknown members are ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // Each case is only the options object, so it is wrapped here into the full arguments.
        auto decoded = decode_command("plugin:notification|notify", std::string("{\"options\":") + c.options + "}");
        EXPECT_EQ(decoded.ok(), c.ok);
        if (!decoded.ok()) {
            EXPECT_EQ(decoded.error().text.rfind(kNotifyPrefix, 0), 0u) << decoded.error().text;
        }
    }
}

TEST(Commands, OnlyTitleBodyIconSoundAndTheIdAreKept) {
    // silent is valid but has no place in the result. The extra beside options is 1, which would
    // be refused inside options; out here it is ignored like any unknown key.
    auto decoded = decode_command(
        "plugin:notification|notify",
        R"({"options":{"title":"Tea","body":"Now","icon":"cup","sound":"bell","id":3,"silent":true},"extra":1})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->kind, CommandKind::notify);
    EXPECT_EQ(decoded->notification.title, "Tea");
    EXPECT_EQ(decoded->notification.body, "Now");
    EXPECT_EQ(decoded->notification.icon, "cup");
    EXPECT_EQ(decoded->notification.sound, "bell");
    EXPECT_EQ(decoded->notification.id, 3);  // the page's number for it, which a click names
    auto lowest = decode_command("plugin:notification|notify", R"({"options":{"id":-2147483648}})");
    ASSERT_TRUE(lowest);
    // 2147483648 does not fit a 32-bit int, and the minus sign is applied after the literal, so
    // the literal itself needs the wider type.
    EXPECT_EQ(lowest->notification.id, -2147483648LL);

    auto empty = decode_command("plugin:notification|notify", R"({"options":{"title":null}})");
    ASSERT_TRUE(empty);
    // A title given as null and a body never given end up alike: unset, not an empty string.
    EXPECT_FALSE(empty->notification.title);
    EXPECT_FALSE(empty->notification.body);
    EXPECT_FALSE(empty->notification.id);
}

TEST(Commands, CommandsWithoutArgumentsIgnoreWhatTheyAreGiven) {
    const struct {
        const char* name;
        CommandKind kind;
    } cases[] = {
        {"quit", CommandKind::quit},
        {"update_status", CommandKind::update_status},
        {"check_for_updates", CommandKind::check_for_updates},
        {"finish_update", CommandKind::finish_update},
        {"plugin:notification|is_permission_granted", CommandKind::is_permission_granted},
        {"plugin:notification|request_permission", CommandKind::request_permission},
    };
    for (const auto& c : cases) {
        // The empty text is not valid JSON and the last text would fail for notify because of its
        // string id, so success shows that the arguments are not examined.
        for (const char* args : {"", "null", "{}", R"({"options":{"id":"x"}})"}) {
            SCOPED_TRACE(std::string(c.name) + " " + args);
            auto decoded = decode_command(c.name, args);
            ASSERT_TRUE(decoded);
            EXPECT_EQ(decoded->kind, c.kind);
        }
    }
}

TEST(Commands, TheUpdateStatusObjectHasItsMembersInOrder) {
    EXPECT_EQ(update_status_json(UpdateStatus{}, "0.1.1557"),
              R"({"app":"Tavori for Linux","version":"0.1.1557","canUpdate":false,"ready":null,"finish":null})");
    EXPECT_EQ(update_status_json(UpdateStatus{true, "0.2.0", UpdateFinish::restart}, "0.1.1557"),
              R"({"app":"Tavori for Linux","version":"0.1.1557","canUpdate":true,"ready":"0.2.0","finish":"restart"})");
    // No ready update, no finish step.
    EXPECT_EQ(update_status_json(UpdateStatus{true, std::nullopt, UpdateFinish::install}, "1.0.0"),
              R"({"app":"Tavori for Linux","version":"1.0.0","canUpdate":true,"ready":null,"finish":null})");
}

}  // namespace
}  // namespace tavori
