#include "server_passwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tavori;

namespace {

const HttpOrigin kHome{"https", "plan.example.org", 443};

ServerPassword ann(std::string password = "s3cret") { return {"ann", std::move(password)}; }

}  // namespace

TEST(HttpOrigin, OfAnAddressIsItsSchemeHostAndPortWrittenOut) {
    const struct {
        const char* url;
        std::optional<HttpOrigin> origin;
    } cases[] = {
        {"https://plan.example.org/", kHome},
        {"https://plan.example.org:443/api/linux-app/latest.json", kHome},
        {"HTTPS://Plan.Example.ORG/x?y#z", kHome},
        {"https://plan.example.org:8443/", HttpOrigin{"https", "plan.example.org", 8443}},
        {"http://plan.example.org/", HttpOrigin{"http", "plan.example.org", 80}},
        {"http://127.0.0.1:28611/", HttpOrigin{"http", "127.0.0.1", 28611}},
        {"https://[::1]:8443/", HttpOrigin{"https", "::1", 8443}},
        // A name or password in the address is not the user's answer to a prompt.
        {"https://ann:pw@plan.example.org/", std::nullopt},
        {"https://ann@plan.example.org/", std::nullopt},
        {"ftp://plan.example.org/", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"plan.example.org", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(http_origin_of(c.url), c.origin);
    }
}

TEST(HttpOrigin, AsTheEngineAndTheStoreGiveItPortZeroIsTheDefault) {
    EXPECT_EQ(http_origin("https", "plan.example.org", 0), kHome);
    EXPECT_EQ(http_origin("HTTPS", "PLAN.example.org", 443), kHome);
    EXPECT_EQ(http_origin("https", "plan.example.org", "443"), kHome);
    EXPECT_EQ(http_origin("https", "plan.example.org", ""), kHome);
    EXPECT_EQ(http_origin("http", "[::1]", 8080), (HttpOrigin{"http", "::1", 8080}));
    EXPECT_EQ(http_origin("https", "plan.example.org", "44x"), std::nullopt);
    EXPECT_EQ(http_origin("https", "plan.example.org", "-1"), std::nullopt);
    EXPECT_EQ(http_origin("https", "plan.example.org", 70000), std::nullopt);
    EXPECT_EQ(http_origin("https", "", 443), std::nullopt);
    EXPECT_EQ(http_origin("ftp", "plan.example.org", 21), std::nullopt);
}

// The one rule that keeps a password where it was given: the request's origin, exactly.
TEST(ServerPasswords, GoOnlyToTheOriginTheyWereGivenFor) {
    ServerPasswords passwords(kHome);
    passwords.remember(kHome, "Home", ann());
    const struct {
        const char* url;
        bool answered;
    } cases[] = {
        {"https://plan.example.org/api/linux-app/latest.json", true},
        {"https://plan.example.org:443/releases/Tavori.AppImage", true},
        {"https://PLAN.example.org/", true},
        {"http://plan.example.org/api/linux-app/latest.json", false},    // another scheme
        {"https://plan.example.org:8443/", false},                       // another port
        {"https://cdn.plan.example.org/releases/Tavori.AppImage", false},  // another host
        {"https://example.org/", false},
        {"https://plan.example.org.attacker.test/", false},
        {"https://plan.example.org@attacker.test/", false},
        {"https://ann:other@plan.example.org/", false},  // the address brings its own
        {"not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto found = passwords.for_request(c.url, "Home");
        EXPECT_EQ(found.has_value(), c.answered);
        if (found) {
            EXPECT_EQ(found->password, "s3cret");
        }
    }
}

TEST(ServerPasswords, OfAnotherOriginAreNotKeptAtAll) {
    ServerPasswords passwords(kHome);
    passwords.remember({"https", "login.example.net", 443}, "Home", ann());
    passwords.remember({"http", "plan.example.org", 80}, "Home", ann());
    EXPECT_FALSE(passwords.for_request("https://plan.example.org/", "Home"));
    EXPECT_FALSE(passwords.for_request("https://login.example.net/", "Home"));

    ServerPasswords without_home(std::nullopt);
    without_home.remember(kHome, "Home", ann());
    EXPECT_FALSE(without_home.for_request("https://plan.example.org/", "Home"));
}

TEST(ServerPasswords, PreferTheRealmTheServerNamesElseTheLatest) {
    ServerPasswords passwords(kHome);
    passwords.remember(kHome, "Home", ann("home"));
    passwords.remember(kHome, "Updates", ann("updates"));
    EXPECT_EQ(passwords.for_request("https://plan.example.org/", "Home")->password, "home");
    EXPECT_EQ(passwords.for_request("https://plan.example.org/", "Updates")->password, "updates");
    EXPECT_EQ(passwords.for_request("https://plan.example.org/", "Other")->password, "updates");

    passwords.remember(kHome, "Home", ann("new"));  // typed again: the old one goes
    EXPECT_EQ(passwords.for_request("https://plan.example.org/", "Home")->password, "new");
    EXPECT_EQ(passwords.for_request("https://plan.example.org/", "Other")->password, "new");

    passwords.forget(kHome, "Home");
    passwords.forget(kHome, "Updates");
    EXPECT_FALSE(passwords.for_request("https://plan.example.org/", "Home"));
}

// The desktop's store is asked only when the session has nothing, only for the home origin, and
// with the realm the server named.
TEST(ServerPasswords, AskTheStoreOnlyForTheHomeOriginWhenTheSessionHasNone) {
    std::vector<std::string> asked;
    ServerPasswords passwords(kHome, [&](const HttpOrigin& origin, std::string_view realm) {
        asked.push_back(origin.scheme + "://" + origin.host + ":" + std::to_string(origin.port) + " " +
                        std::string(realm));
        return std::optional<ServerPassword>(ann("stored"));
    });
    EXPECT_EQ(passwords.for_request("https://plan.example.org/api/linux-app/latest.json", "Home")->password,
              "stored");
    EXPECT_FALSE(passwords.for_request("https://other.example.org/", "Home"));
    EXPECT_FALSE(passwords.for_request("http://plan.example.org/", "Home"));
    EXPECT_EQ(asked, std::vector<std::string>{"https://plan.example.org:443 Home"});

    passwords.remember(kHome, "Home", ann("typed"));
    EXPECT_EQ(passwords.for_request("https://plan.example.org/", "Home")->password, "typed");
    EXPECT_EQ(asked.size(), 1u);
}
