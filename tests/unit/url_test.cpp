#include "navigation.h"
#include "url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace tavori;

TEST(ServiceUrl, BlankOrUnparsableMeansNoService) {
    const char* cases[] = {
        "",
        "   ",
        "\t\n ",
        "\u00a0\u2003\u3000",  // only Unicode spaces
        "not a url",
        "https://",
        "https:plan.example.org",  // no host
        "plan.example.org",        // no scheme
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(parse_service_url(c).has_value());
    }
}

TEST(ServiceUrl, IsTrimmedAndNormalisedToTheRootPath) {
    const struct {
        const char* configured;
        const char* text;
        const char* origin;
    } cases[] = {
        {"https://plan.example.org", "https://plan.example.org/", "https://plan.example.org"},
        {"https://plan.example.org/", "https://plan.example.org/", "https://plan.example.org"},
        {"  https://plan.example.org/ \n", "https://plan.example.org/", "https://plan.example.org"},
        {"\u2003https://plan.example.org\u3000", "https://plan.example.org/", "https://plan.example.org"},
        {"https://plan.example.org:443", "https://plan.example.org/", "https://plan.example.org"},
        {"HTTPS://Plan.Example.org", "https://plan.example.org/", "https://plan.example.org"},
        {"http://127.0.0.1:80", "http://127.0.0.1/", "http://127.0.0.1"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"https://plan.example.org/app/", "https://plan.example.org/app/", "https://plan.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        auto url = parse_service_url(c.configured);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->text, c.text);
        EXPECT_EQ(serialize_origin(*url), c.origin);
    }
}

// The engine keeps a "%" without two hex digits after it in a path, a query or a fragment; such an
// address still has its origin, and its text is kept as it came.
TEST(Url, AStrayPercentAfterTheHostLeavesTheOriginReadable) {
    const struct {
        const char* text;
        const char* normalised;
        const char* origin;
    } cases[] = {
        {"https://plan.example.org/%", "https://plan.example.org/%", "https://plan.example.org"},
        {"https://plan.example.org/%zz", "https://plan.example.org/%zz", "https://plan.example.org"},
        {"https://plan.example.org/#%", "https://plan.example.org/#%", "https://plan.example.org"},
        {"https://plan.example.org/search?q=100%", "https://plan.example.org/search?q=100%",
         "https://plan.example.org"},
        {"https://plan.example.org?q=%", "https://plan.example.org/?q=%", "https://plan.example.org"},
        // Escapes of unreserved characters are decoded, as in any other address.
        {"HTTPS://Plan.Example.org:443/a%/b%41#%", "https://plan.example.org/a%/bA#%", "https://plan.example.org"},
        {"http://127.0.0.1:8080/%zz", "http://127.0.0.1:8080/%zz", "http://127.0.0.1:8080"},
        {"https://[::1]:8443/?q=%", "https://[::1]:8443/?q=%", "https://[::1]:8443"},
        {"https://plan.example.org;x.attacker.test/%", "https://plan.example.org;x.attacker.test/%",
         "https://plan.example.org;x.attacker.test"},  // ";" does not end a host
        {"https://me@plan.example.org/%", "https://me@plan.example.org/%", "https://plan.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto url = parse_url(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->text, c.normalised);
        EXPECT_EQ(serialize_origin(*url), c.origin);
    }
    // An address without an authority keeps its scheme, which is what decides where it goes.
    auto mail = parse_url("MAILTO:someone@example.org?subject=100%");
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(mail->scheme, "mailto");
    EXPECT_EQ(mail->text, "mailto:someone@example.org?subject=100%");
    auto data = parse_url("data:text/plain,100%");
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->scheme, "data");
}

TEST(Url, AStrayPercentInTheAuthorityIsNoAddress) {
    const char* cases[] = {
        "https://plan%.example.org/",
        "https://plan%zz.example.org/?q=%",
        "https://plan.example.org:4%3/",
        "https://m%e@plan.example.org/",
        "%https://plan.example.org/",
        "https//plan.example.org/%",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(parse_url(c).has_value());
    }
}

// Found by fuzzing: GLib parses these, but has no text for them.
TEST(Url, APathThatWouldReadAsAnAuthorityIsNoAddress) {
    for (const char* c : {"t:/.//", "t:/..//x", "https:/.//plan.example.org"}) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(parse_url(c).has_value());
        EXPECT_FALSE(parse_service_url(c).has_value());
    }
}

// Found by fuzzing: GLib decodes the host, and "a/b" would read back as the host "a".
TEST(Url, AHostThatDecodesToWhatNoHostHoldsIsNoAddress) {
    for (const char* c : {"https://a%2Fb/", "https://plan.example.org%2F.attacker.test/", "https://a%20b/",
                          "https://a%40b/", "https://a%3Ab/", "https://a%25b/", "https://a%00b/", "https://a%5Cb/"}) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(parse_url(c).has_value());
        EXPECT_FALSE(parse_service_url(c).has_value());
    }
    auto decoded = parse_url("https://Pl%41n.example.org/");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->host, "plan.example.org");
    auto literal = parse_url("https://[::1]:8443/");
    ASSERT_TRUE(literal.has_value());
    EXPECT_EQ(literal->host, "::1");
}

// The literal goes into snippets run in the page. JSON's string syntax is a subset of the script
// language's, so a JSON reader must read back the very same text.
TEST(JsStringLiteral, HostileTextReadsBackUnchanged) {
    const char* cases[] = {
        "https://plan.example.org/",
        "\");alert(\"gotcha\");(\"",
        "back\\slash\\\"",
        "line\nbreak\r\ttab",
        "</script><script>alert(1)</script><!--",
        "para\u2028graph\u2029end",
        "\x01\x1f\x7f",
        "ünïcødé ☃",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        const std::string literal = js_string_literal(c);
        EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), c);
        // Nothing that ends a line or a script element appears raw.
        EXPECT_EQ(literal.find('\n'), std::string::npos);
        EXPECT_EQ(literal.find('\r'), std::string::npos);
        EXPECT_EQ(literal.find("\u2028"), std::string::npos);
        EXPECT_EQ(literal.find("\u2029"), std::string::npos);
        EXPECT_EQ(literal.find("</"), std::string::npos);
    }
    const std::string with_nul("a\0b", 3);
    EXPECT_EQ(nlohmann::json::parse(js_string_literal(with_nul)).get<std::string>(), with_nul);
}
