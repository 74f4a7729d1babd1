#include "app_links.h"

#include <gtest/gtest.h>

using namespace tavori;

namespace {

Url service(const char* text = "https://plan.example.org") { return *parse_url(text); }

}  // namespace

TEST(AppLinks, APathOpensBelowTheServiceAndAnythingElseOpensItsStartPage) {
    const std::string start = "https://plan.example.org/";
    const struct {
        const char* link;
        std::string want;
    } cases[] = {
        {"tavori://today?x=1", "https://plan.example.org/today?x=1"},
        {"tavori://today", "https://plan.example.org/today"},
        {"TAVORI://today", "https://plan.example.org/today"},                  // the scheme in any case
        {"tavori://week/2026-12-14#evening", "https://plan.example.org/week/2026-12-14#evening"},
        {"tavori://lists/", "https://plan.example.org/lists/"},
        {"tavori://search?q=a/../b&next=//elsewhere.example", "https://plan.example.org/search?q=a/../b&next=//elsewhere.example"},
        {"tavori://t%C3%A4glich", "https://plan.example.org/t%C3%A4glich"},
        {"tavori://?view=week", "https://plan.example.org/?view=week"},
        {"tavori://", start},
        {"tavori:today", start},                                                  // no "//"
        {"tavori://other.host/today", start},                                     // a host
        {"tavori://localhost:8080/today", start},                                 // a port
        {"tavori://me@today", start},                                             // credentials
        {"tavori://..", start},
        {"tavori://today/../../secret", start},
        {"tavori://today/%2e%2E/x", start},                                       // encoded dots
        {"tavori://today/.", start},
        {"tavori://today%2F..%2F..%2Fx", start},                                  // encoded slashes
        {"tavori://today%5c..", start},
        {"tavori://today\\..\\x", start},                                         // backslashes
        {"tavori:///today", start},                                               // empty segments
        {"tavori:////elsewhere.example/", start},
        {"tavori://today//x", start},
        {"tavori://to day", start},                                               // space
        {"tavori://today\n", start},
        {"tavori://today?x=\t1", start},
        {"tavori://today?x=\x7f", start},
    };
    for (const auto& c : cases) EXPECT_EQ(link_destination(c.link, service()), c.want) << c.link;
}

TEST(AppLinks, OtherArgumentsAreNoLinks) {
    for (const char* argument : {"", "--quick-add", "today", "https://plan.example.org/today", "tavori",
                                 "mailto:a@b.c", "xtavori://today", "file:///etc/passwd"})
        EXPECT_EQ(link_destination(argument, service()), std::nullopt) << argument;
}

TEST(AppLinks, AServiceBelowAPathKeepsLinksBelowIt) {
    EXPECT_EQ(link_destination("tavori://today", service("https://example.org/plan/")), "https://example.org/plan/today");
    EXPECT_EQ(link_destination("tavori://today", service("https://example.org/plan")), "https://example.org/plan/today");
    EXPECT_EQ(link_destination("tavori://today", service("http://127.0.0.1:8080")), "http://127.0.0.1:8080/today");
    EXPECT_EQ(link_destination("tavori://..", service("https://example.org/plan/")), "https://example.org/plan/");
}

TEST(AppLinks, TheFirstLinkAfterTheProgramNameCounts) {
    EXPECT_EQ(link_in_arguments({"tavori", "--quick-add", "tavori://a", "tavori://b"}, service()),
              "https://plan.example.org/a");
    EXPECT_EQ(link_in_arguments({"tavori://a"}, service()), std::nullopt);  // the program's own name
    EXPECT_EQ(link_in_arguments({"tavori", "today"}, service()), std::nullopt);
    EXPECT_EQ(link_in_arguments({}, service()), std::nullopt);
}
