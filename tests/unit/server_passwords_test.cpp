#include "server_passwords.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace tavori;

namespace {

const HttpOrigin kHome{"https", "plan.example.org", 443};

ServerPassword ann(std::string password = "s3cret") { return {"ann", std::move(password)}; }

// What the passwords answer a request with, which must come within the call: only the store may
// take its time.
std::optional<ServerPassword> answer_now(const ServerPasswords& passwords, std::string_view url, std::string_view realm) {
    bool answered = false;
    std::optional<ServerPassword> answer;
    passwords.for_request(url, realm, nullptr, [&](std::optional<ServerPassword> password) {
        EXPECT_FALSE(answered) << "answered twice";
        answered = true;
        answer = std::move(password);
    });
    EXPECT_TRUE(answered) << url << " was not answered at once";
    return answer;
}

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
        auto found = answer_now(passwords, c.url, "Home");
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
    EXPECT_FALSE(answer_now(passwords, "https://plan.example.org/", "Home"));
    EXPECT_FALSE(answer_now(passwords, "https://login.example.net/", "Home"));

    ServerPasswords without_home(std::nullopt);
    without_home.remember(kHome, "Home", ann());
    EXPECT_FALSE(answer_now(without_home, "https://plan.example.org/", "Home"));
}

TEST(ServerPasswords, PreferTheRealmTheServerNamesElseTheLatest) {
    ServerPasswords passwords(kHome);
    passwords.remember(kHome, "Home", ann("home"));
    passwords.remember(kHome, "Updates", ann("updates"));
    EXPECT_EQ(answer_now(passwords, "https://plan.example.org/", "Home")->password, "home");
    EXPECT_EQ(answer_now(passwords, "https://plan.example.org/", "Updates")->password, "updates");
    EXPECT_EQ(answer_now(passwords, "https://plan.example.org/", "Other")->password, "updates");

    passwords.remember(kHome, "Home", ann("new"));  // typed again: the old one goes
    EXPECT_EQ(answer_now(passwords, "https://plan.example.org/", "Home")->password, "new");
    EXPECT_EQ(answer_now(passwords, "https://plan.example.org/", "Other")->password, "new");

    passwords.forget(kHome, "Home");
    passwords.forget(kHome, "Updates");
    EXPECT_FALSE(answer_now(passwords, "https://plan.example.org/", "Home"));
}

// The desktop's store is asked only when the session has nothing, only for the home origin, and
// with the realm the server named; it answers later, and its answer is the request's.
TEST(ServerPasswords, AskTheStoreOnlyForTheHomeOriginWhenTheSessionHasNone) {
    struct Asked {
        std::string what;
        GCancellable* cancellable;
        PasswordFound found;
    };
    std::vector<Asked> asked;
    ServerPasswords passwords(kHome, [&](const HttpOrigin& origin, std::string_view realm, GCancellable* cancellable,
                                         PasswordFound found) {
        asked.push_back({origin.scheme + "://" + origin.host + ":" + std::to_string(origin.port) + " " +
                             std::string(realm),
                         cancellable, std::move(found)});
    });
    GCancellable* const request = g_cancellable_new();
    std::vector<std::optional<ServerPassword>> answers;
    passwords.for_request("https://plan.example.org/api/linux-app/latest.json", "Home", request,
                          [&](std::optional<ServerPassword> password) { answers.push_back(std::move(password)); });
    EXPECT_TRUE(answers.empty());  // the store has not answered yet
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].what, "https://plan.example.org:443 Home");
    EXPECT_EQ(asked[0].cancellable, request);
    asked[0].found(ann("stored"));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]->password, "stored");
    g_object_unref(request);

    EXPECT_FALSE(answer_now(passwords, "https://other.example.org/", "Home"));
    EXPECT_FALSE(answer_now(passwords, "http://plan.example.org/", "Home"));
    EXPECT_EQ(asked.size(), 1u);

    passwords.remember(kHome, "Home", ann("typed"));
    EXPECT_EQ(answer_now(passwords, "https://plan.example.org/", "Home")->password, "typed");
    EXPECT_EQ(answer_now(passwords, "https://plan.example.org/", "Other")->password, "typed");
    EXPECT_EQ(asked.size(), 1u);

    // Refused: the store is asked again, and what it has not found is nothing.
    passwords.forget(kHome, "Home");
    answers.clear();
    passwords.for_request("https://plan.example.org/", "Home", nullptr,
                          [&](std::optional<ServerPassword> password) { answers.push_back(std::move(password)); });
    ASSERT_EQ(asked.size(), 2u);
    asked[1].found(std::nullopt);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0]);
}
