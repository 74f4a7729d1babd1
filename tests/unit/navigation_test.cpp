#include "navigation.h"

#include <gtest/gtest.h>

using namespace tavori;

TEST(Navigation, OnlyTheServiceAndCloudflarePagesStayInside) {
    // Written without a port, so https implies 443: the row with :443 matches and the one with
    // :8443 does not.
    const std::optional<std::string> service = "https://plan.example.org";
    const struct {
        const char* url;
        Navigation want;
    } cases[] = {
        {"https://plan.example.org/today", Navigation::allow},
        {"https://plan.example.org:443/today", Navigation::allow},      // default port written out
        {"HTTPS://Plan.Example.ORG/", Navigation::allow},               // case of scheme and host
        {"http://plan.example.org/", Navigation::open_outside},         // same host, other scheme
        {"https://plan.example.org:8443/", Navigation::open_outside},   // other port
        {"https://plan.example.org.attacker.test/", Navigation::open_outside},  // a prefix is no origin
        {"https://example.org/", Navigation::open_outside},
        {"https://team.cloudflareaccess.com/cdn-cgi/access/login", Navigation::allow},
        {"http://team.cloudflareaccess.com/", Navigation::allow},       // Access pages over http too
        {"https://cloudflareaccess.com/", Navigation::open_outside},    // not the bare domain
        {"https://evilcloudflareaccess.com/", Navigation::open_outside},
        {"https://challenges.cloudflare.com/x", Navigation::allow},
        {"http://challenges.cloudflare.com/x", Navigation::open_outside},  // challenge only over https
        {"https://dash.cloudflare.com/", Navigation::allow},
        {"http://dash.cloudflare.com/", Navigation::open_outside},
        {"https://tavori.localhost/index.html", Navigation::allow},     // the asset host
        {"tavori://localhost/index.html", Navigation::allow},           // the asset scheme
        {"about:blank", Navigation::allow},
        {"blob:https://plan.example.org/5d1c", Navigation::allow},
        {"mailto:someone@example.org?subject=Hi", Navigation::open_outside},
        {"data:text/html,<p>hi</p>", Navigation::open_outside},
        {"file:///etc/passwd", Navigation::open_outside},
        // A "%" without two hex digits after it is kept by the engine; the origin still decides.
        {"https://elsewhere.example/login?r=%", Navigation::open_outside},
        {"https://elsewhere.example/%zz", Navigation::open_outside},
        {"https://elsewhere.example/#%", Navigation::open_outside},
        {"https://elsewhere.example/search?q=100%", Navigation::open_outside},
        {"https://plan.example.org/search?q=100%", Navigation::allow},
        {"https://plan.example.org/%zz/today#%", Navigation::allow},
        {"https://team.cloudflareaccess.com/login?r=%", Navigation::allow},
        {"data:text/html,100%", Navigation::open_outside},
        {"mailto:someone@example.org?subject=100%", Navigation::open_outside},
        // Whatever follows the host, it is the host that is judged, read the strict way.
        {"https://plan.example.org;.attacker.test/?q=%", Navigation::open_outside},
        {"https://plan.example.org@attacker.test/?q=%", Navigation::open_outside},
    };
    for (const auto& c : cases) {
        // Puts the address in the failure message, since the two enum values alone would not tell
        // which row failed.
        SCOPED_TRACE(c.url);
        EXPECT_EQ(decide_navigation(c.url, service), c.want);
    }
}

// The first address is allowed in the table above, where a service is set; without one it goes
// outside. The asset scheme and the access pages do not depend on the service.
TEST(Navigation, WithoutAServiceNoWebPageStaysButOurOwnAndCloudflares) {
    EXPECT_EQ(decide_navigation("https://plan.example.org/", std::nullopt), Navigation::open_outside);
    EXPECT_EQ(decide_navigation("tavori://localhost/index.html", std::nullopt), Navigation::allow);
    EXPECT_EQ(decide_navigation("https://a.cloudflareaccess.com/", std::nullopt), Navigation::allow);
}

TEST(Navigation, AServiceOnANonDefaultPortKeepsItsPort) {
    // An http address without a port means port 80, so the second row below is another origin than
    // 8080. The last row keeps host and port and changes only the scheme, which is enough to send
    // it outside.
    const std::optional<std::string> service = "http://127.0.0.1:8080";
    EXPECT_EQ(decide_navigation("http://127.0.0.1:8080/x", service), Navigation::allow);
    EXPECT_EQ(decide_navigation("http://127.0.0.1/x", service), Navigation::open_outside);
    EXPECT_EQ(decide_navigation("http://127.0.0.1:8081/x", service), Navigation::open_outside);
    EXPECT_EQ(decide_navigation("https://127.0.0.1:8080/x", service), Navigation::open_outside);
}

TEST(Navigation, AnHttpServiceAcceptsItsDefaultPortSpelledOut) {
    const std::optional<std::string> service = "http://plan.example.org";
    EXPECT_EQ(decide_navigation("http://plan.example.org:80/today", service), Navigation::allow);
    EXPECT_EQ(decide_navigation("https://plan.example.org/today", service), Navigation::open_outside);
    // 443 is the default for https only; under http it is just another port than 80.
    EXPECT_EQ(decide_navigation("http://plan.example.org:443/", service), Navigation::open_outside);
}

TEST(Navigation, AnAddressThatCannotBeJudgedIsNeverLoaded) {
    const std::optional<std::string> service = "https://plan.example.org";
    // These must come out as refuse, not as open_outside, because no origin can be read from them.
    // The port 99999999 is beyond 65535, the largest there is, and the last row never closes its
    // IPv6 bracket.
    const char* cases[] = {
        "",
        "not a url",
        "//plan.example.org/",           // no scheme
        "https:plan.example.org",        // no host
        "https://plan%zz.example.org/",  // a stray "%" in the host
        "https://plan.example.org:99999999/",
        "https://[::1/",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(decide_navigation(c, service), Navigation::refuse);
    }
}

TEST(Navigation, OnlyTheDestinationsOfFramesNameAFramesLoad) {
    for (const char* frame : {"iframe", "frame", "object", "embed"})
        EXPECT_EQ(requester_from_fetch_destination(frame), Requester::frame) << frame;
    // The top document's own, none (a navigation's first request), and what no frame load carries.
    for (const char* other : {"document", "", "IFRAME", "iframe ", "script", "empty"})
        EXPECT_EQ(requester_from_fetch_destination(other), Requester::unknown) << '"' << other << '"';
}

TEST(Navigation, ANavigationNobodyCanPlaceGoesOutAsEver) {
    UserActivations none;
    EXPECT_TRUE(hand_to_browser(Requester::unknown, false, none));
    EXPECT_TRUE(hand_to_browser(Requester::unknown, true, none));
    // ...and spends no press of the user's: a frame's click after it still goes out.
    UserActivations one;
    one.seen();
    EXPECT_TRUE(hand_to_browser(Requester::unknown, true, one));
    EXPECT_TRUE(hand_to_browser(Requester::frame, true, one));
}

TEST(Navigation, AFramesNavigationGoesOutOnlyOnceForEachPressOfTheUsers) {
    UserActivations activations;
    // Loading by itself, with no press, or with the engine's word for a gesture that no press backs.
    EXPECT_FALSE(hand_to_browser(Requester::frame, false, activations));
    EXPECT_FALSE(hand_to_browser(Requester::frame, true, activations));
    activations.seen();
    EXPECT_FALSE(hand_to_browser(Requester::frame, false, activations));  // a press, but not what started it
    EXPECT_TRUE(hand_to_browser(Requester::frame, true, activations));
    EXPECT_FALSE(hand_to_browser(Requester::frame, true, activations));  // the same press again
    // Presses do not add up: two before a link still let one out.
    activations.seen();
    activations.seen();
    EXPECT_TRUE(hand_to_browser(Requester::frame, true, activations));
    EXPECT_FALSE(hand_to_browser(Requester::frame, true, activations));
}
