#include "page_calls.h"

#include "bridge_protocol.h"
#include "utf8.h"

#include <gtest/gtest.h>

namespace tavori {
namespace {

// A message's parameters written in GVariant's text form.
GPtr<GVariant> parameters(const char* text) {
    GError* error = nullptr;
    auto value = adopt(g_variant_parse(nullptr, text, nullptr, nullptr, &error));
    EXPECT_TRUE(value) << (error ? error->message : "");
    g_clear_error(&error);
    return GPtr<GVariant>(g_variant_ref_sink(value.release()));
}

TEST(BridgeCall, ReadsWhatTheBridgesWorldReported) {
    auto message = parameters(
        "@a{sv} {'top': <true>, 'origin': <'https://plan.example.org'>, 'documentOrigin': <'https://plan.example.org'>,"
        " 'url': <'https://plan.example.org/today'>, 'doc': <'k3y'>, 'cmd': <'plugin:notification|notify'>,"
        " 'args': <'{\"options\":{}}'>}");
    auto call = read_bridge_call(message.get());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "plugin:notification|notify");
    EXPECT_EQ(call->command_length, 26u);
    EXPECT_EQ(call->arguments, "{\"options\":{}}");
    EXPECT_EQ(call->arguments_length, 14u);
    EXPECT_TRUE(call->report.top);
    EXPECT_EQ(call->report.origin, "https://plan.example.org");
    EXPECT_EQ(call->report.document_origin, "https://plan.example.org");
    EXPECT_EQ(call->report.url, "https://plan.example.org/today");
    EXPECT_EQ(call->document, "k3y");
    // The views outlive the message they came from.
    message.reset();
    EXPECT_EQ(call->command, "plugin:notification|notify");
    EXPECT_EQ(call->arguments, "{\"options\":{}}");
}

// The page process only delivers: whatever else it hands over is absent, never an error of its own
// and never a different caller.
TEST(BridgeCall, AMemberOfAnotherTypeOrTooLongCountsAsAbsent) {
    const std::string long_url = "<'https://plan.example.org/" + std::string(kMaxCallText, 'a') + "'>";
    const struct {
        std::string text;
        bool top;
        const char* origin;
        std::optional<std::string> document_origin;
        const char* url;
        const char* document;
    } cases[] = {
        {"@a{sv} {}", false, "", std::nullopt, "", ""},
        {"{'top': <'true'>, 'origin': <b'https://plan.example.org'>, 'documentOrigin': <1>, 'url': <['x']>,"
         " 'doc': <uint64 7>}",
         false, "", std::nullopt, "", ""},
        {"{'top': <false>, 'origin': <'null'>, 'documentOrigin': " + long_url + ", 'url': " + long_url + "}", false,
         "null", std::nullopt, "", ""},
        {"{'top': <true>, 'doc': <'" + std::string(65, 'k') + "'>}", true, "", std::nullopt, "", ""},
        {"{'doc': <'" + std::string(64, 'k') + "'>}", false, "", std::nullopt, "", "kkkk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 120));
        auto call = read_bridge_call(parameters(c.text.c_str()).get());
        ASSERT_TRUE(call);
        EXPECT_EQ(call->report.top, c.top);
        EXPECT_EQ(call->report.origin, c.origin);
        EXPECT_EQ(call->report.document_origin, c.document_origin);
        EXPECT_EQ(call->report.url, c.url);
        EXPECT_EQ(call->document.substr(0, 4), c.document);
    }
    EXPECT_FALSE(read_bridge_call(nullptr));
    EXPECT_FALSE(read_bridge_call(parameters("('quit', '')").get()));
    EXPECT_FALSE(read_bridge_call(parameters("{'cmd': 'quit'}").get()));  // a{ss}, not a{sv}
}

// Lengths are the page's own: UTF-16 code units, and the larger of that and a size the bridge's world
// reported for a text it kept back.
TEST(BridgeCall, MeasuresTextsAsThePageCountsThem) {
    const struct {
        const char* text;
        std::size_t command_length;
        std::size_t arguments_length;
    } cases[] = {
        {"{'cmd': <'quit'>}", 4, 0},
        {"{'cmd': <'qu\u00e9t'>, 'args': <'\"\U0001F600\"'>}", 4, 4},  // é one unit, the face two
        {"{'cmdSize': <uint64 2000000>, 'argsSize': <uint64 1048577>}", 2000000, 1048577},
        {"{'cmd': <'quit'>, 'cmdSize': <uint64 1>}", 4, 0},  // a smaller report does not shorten the text
        {"{'cmdSize': <2000000.0>, 'argsSize': <int64 -1>}", 0, 0},  // not a size at all
        {"{'argsSize': <uint64 18446744073709551615>}", 0, std::size_t{18446744073709551615u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto call = read_bridge_call(parameters(c.text).get());
        ASSERT_TRUE(call);
        EXPECT_EQ(call->command_length, c.command_length);
        EXPECT_EQ(call->arguments_length, c.arguments_length);
    }
}

TEST(BridgeCall, AMessageOfBrokenBytesReadsAsAnEmptyCall) {
    // Serialised bytes as a peer could send them, not checked on the way in.
    const char bytes[] = "cmd\0\0\0\0\0\xff\xfe\0s\x09\x07\x02";
    auto message = adopt(g_variant_ref_sink(g_variant_new_from_data(G_VARIANT_TYPE_VARDICT, bytes, sizeof bytes,
                                                                      FALSE, nullptr, nullptr)));
    auto call = read_bridge_call(message.get());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "");
    EXPECT_EQ(call->report.origin, "");
}

TEST(BridgeCall, AnswersAreTextEvenWhenTheyQuoteBrokenBytes) {
    auto result = adopt(g_variant_ref_sink(bridge_result("{\"ready\":null}")));
    auto error = adopt(g_variant_ref_sink(bridge_error("Command q\xff not allowed by ACL")));
    ASSERT_TRUE(g_variant_is_of_type(result.get(), G_VARIANT_TYPE(bridge::kReplyType)));
    ASSERT_TRUE(g_variant_is_of_type(error.get(), G_VARIANT_TYPE(bridge::kReplyType)));
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(result.get(), "(b&s)", &ok, &text);
    EXPECT_TRUE(ok);
    EXPECT_STREQ(text, "{\"ready\":null}");
    g_variant_get(error.get(), "(b&s)", &ok, &text);
    EXPECT_FALSE(ok);
    EXPECT_STREQ(text, "Command q\uFFFD not allowed by ACL");
}

}  // namespace
}  // namespace tavori
