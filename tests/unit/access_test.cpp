/*
 * Pins down which page may call which bridge command, by putting callers to an AccessTable and
 * comparing verdicts and error texts. Grants are added first; then a caller, built by hand or by
 * caller_from_report from a CallReport, is checked by command name. Two conditions outside the
 * table are tested as well: the length of a call's arguments, and whether a top document's report
 * agrees with the address its view shows. Every table is local to its test, so no grant carries
 * over. Where cases are rows of an array, a scoped trace names the failing one.
 */
#include "page_calls.h"

#include <gtest/gtest.h>

namespace tavori {
namespace {

// The commands that both grants are expected to cover, in the same order as the permissions listed
// for the service grant below. A command added to the grants needs an entry here, or the loops
// won't try it.
const char* const kCommands[] = {
    "plugin:notification|notify", "plugin:notification|is_permission_granted",
    "plugin:notification|request_permission", "quit", "update_status", "check_for_updates", "finish_update",
    "set_badge",
};

// The true flag is what makes this caller local, not its address: the same address with the flag
// off is refused in the service-origin table below.
Caller local_page() { return Caller{"main", true, parse_url("tavori://localhost/index.html")}; }
// Text that parse_url rejects yields a caller without an address, not a failure here, so a
// mistyped URL in a row that expects refusal would pass unnoticed.
Caller remote_page(const char* url) { return Caller{"main", false, parse_url(url)}; }

// What the bridge's world reports of a document that sent its own call: its origin twice over.
CallReport own_call(bool top, const char* origin, const char* url) { return CallReport{top, origin, origin, url}; }

// Shows that the built-in grant alone gives a remote page nothing, so that a remote page admitted
// in a later test owes it to the service grant.
TEST(Access, TheBuiltInGrantAdmitsOnlyTheProgramsOwnPages) {
    AccessTable table;
    ASSERT_TRUE(table.add(builtin_grant()));
    for (const char* command : kCommands) {
        SCOPED_TRACE(command);
        EXPECT_TRUE(table.check(command, local_page()));
        // Reads the error straight away, so the check has to fail here; the text must carry the
        // command exactly as it was passed in.
        EXPECT_EQ(table.check(command, remote_page("https://plan.example.org/")).error().text,
                  std::string("Command ") + command + " not allowed by ACL");
    }
}

// Each row pairs a configured service address with a page and states whether that page gets the
// commands. A row's verdict holds for every entry of kCommands, so a partly effective grant fails
// too.
TEST(Access, TheServiceGrantAdmitsExactlyTheServiceOrigin) {
    const struct {
        const char* service;
        const char* page;
        bool allowed;
    } cases[] = {
        {"https://plan.example.org", "https://plan.example.org/", true},
        {"https://plan.example.org/", "https://plan.example.org/today?x=1#top", true},  // any path matches
        {"  https://plan.example.org/app/  ", "https://plan.example.org/", true},      // trimmed; origin only
        {"https://plan.example.org", "https://PLAN.example.org:443/x", true},            // default port written out
        {"https://plan.example.org:8443/", "https://plan.example.org:8443/a", true},
        {"https://plan.example.org", "http://plan.example.org/", false},                 // plain http, other origin
        {"http://plan.example.org", "https://plan.example.org/", false},
        {"https://plan.example.org", "https://plan.example.org:8443/", false},           // other port
        {"https://plan.example.org:8443", "https://plan.example.org/", false},
        {"https://plan.example.org", "https://plan.example.org.attacker.test/", false},  // prefix is not a host
        {"https://plan.example.org", "https://attacker.test/plan.example.org/", false},
        {"https://plan.example.org", "blob:https://plan.example.org/0e2c", false},         // an object-URL page
        {"https://plan.example.org", "about:blank", false},
        {"https://plan.example.org", "tavori://localhost/index.html", false},            // only local by the engine's word
        // A "%" without two hex digits after it, which the engine keeps, changes no origin.
        {"https://plan.example.org", "https://plan.example.org/search?q=50%", true},
        {"https://plan.example.org", "https://plan.example.org/%zz#%", true},
        {"https://plan.example.org", "https://attacker.test/?q=50%", false},
        {"https://plan.example.org", "https://plan.example.org;.attacker.test/?q=%", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " <- " + c.page);
        // A new table for each row: grants add up, so with a shared one the service admitted by an
        // earlier row could let in a page that a later row expects to be refused.
        AccessTable table;
        ASSERT_TRUE(table.add(builtin_grant()));
        auto grant = service_grant(c.service);
        ASSERT_TRUE(grant);
        ASSERT_TRUE(table.add(*grant));
        for (const char* command : kCommands) EXPECT_EQ(table.check(command, remote_page(c.page)).ok(), c.allowed) << command;
        EXPECT_TRUE(table.check("quit", local_page()));  // the local flag of "server" changes nothing
    }
}

TEST(Access, TheServiceGrantIsBuiltOnlyForAUsableAddress) {
    auto grant = service_grant("https://plan.example.org:8443/some/path");
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->identifier, "server");
    EXPECT_EQ(grant->windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(grant->local);
    EXPECT_EQ(grant->remote_patterns, std::vector<std::string>{"https://plan.example.org:8443/*"});
    // Compared as vectors, so the order counts as well as the content.
    EXPECT_EQ(grant->permissions, (std::vector<std::string>{
                                      "notification:allow-notify", "notification:allow-is-permission-granted",
                                      "notification:allow-request-permission", "allow-quit", "allow-update-status",
                                      "allow-check-for-updates", "allow-finish-update", "allow-set-badge"}));
    // Empty, blank, without a scheme, and with a scheme but no "//" before the host: each must
    // give no grant at all, not one with a useless pattern.
    for (const char* address : {"", "   ", "plan.example.org", "https:nohost"}) EXPECT_FALSE(service_grant(address)) << address;
}

TEST(Access, EverythingElseIsRefusedWithTheCommandAsSent) {
    AccessTable table;
    ASSERT_TRUE(table.add(builtin_grant()));
    ASSERT_TRUE(table.add(*service_grant("https://plan.example.org")));
    const Caller service = remote_page("https://plan.example.org/");
    // Both grants are in the table, so a refusal here comes from the command's name. "Quit", "quit
    // " and the name with "|x" appended show that names match whole, with case and spaces
    // counting.
    for (const char* command : {"plugin:notification|register_listener", "plugin:notification|register_action_types",
                                "plugin:window|close", "plugin:event|listen", "plugin:path|resolve", "Quit", "quit ",
                                "", "plugin:notification|notify|x"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(table.check(command, service).error().text, std::string("Command ") + command + " not allowed by ACL");
        EXPECT_FALSE(table.check(command, local_page()));
    }
    // Another window, or a page whose address the engine could not give, matches nothing.
    EXPECT_FALSE(table.check("quit", Caller{"settings", false, parse_url("https://plan.example.org/")}));
    // The local flag does not make up for a window that no grant names.
    EXPECT_FALSE(table.check("quit", Caller{"settings", true, std::nullopt}));
    // Here the window is the right one; without the local flag, an address is needed to match a
    // remote pattern.
    EXPECT_FALSE(table.check("quit", Caller{"main", false, std::nullopt}));
}

TEST(Access, AnUnknownPermissionStopsTheGrantAndChangesNothing) {
    AccessTable table;
    // The valid permission comes first on purpose: a table that took permissions in one by one
    // would already hold "quit" when it reached the unknown one.
    Grant grant{"server", {"main"}, true, {"https://plan.example.org/*"}, {"allow-quit", "allow-open-devtools"}};
    Status added = table.add(grant);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text, "invalid permission identifier 'allow-open-devtools'");
    EXPECT_FALSE(table.check("quit", remote_page("https://plan.example.org/")));  // the good half was not added
    EXPECT_FALSE(command_for_permission("deny-update-status"));
    EXPECT_EQ(command_for_permission("notification:allow-notify"), "plugin:notification|notify");
}

// own_call gives the same origin as stamped and as the document's, so a row turns on its URL
// alone: the first two rows share an origin, and only the blob: address is refused.
TEST(Access, BlobDocumentsAreJudgedAlikeInTheTopDocumentAndInAFrame) {
    AccessTable table;
    ASSERT_TRUE(table.add(builtin_grant()));
    ASSERT_TRUE(table.add(*service_grant("https://plan.example.org")));
    const struct {
        const char* origin;
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://plan.example.org", "https://plan.example.org/today", true},
        // made by the service's script, not served by it
        {"https://plan.example.org", "blob:https://plan.example.org/0e2c-41", false},
        {"null", "blob:null/0e2c-41", false},
        // nor is one made by the program's own page local
        {"tavori://localhost", "blob:tavori://localhost/0e2c-41", false},
        {"https://plan.example.org", "about:blank", false},
    };
    for (const auto& c : cases) {
        for (bool top : {true, false}) {
            SCOPED_TRACE(std::string(c.url) + (top ? " (top)" : " (frame)"));
            Caller caller = caller_from_report(own_call(top, c.origin, c.url));
            EXPECT_FALSE(caller.local);
            EXPECT_EQ(table.check("quit", caller).ok(), c.allowed);
        }
    }
    // The program's own page is local only as the top document.
    EXPECT_TRUE(caller_from_report(own_call(true, "tavori://localhost", "tavori://localhost/index.html")).local);
    EXPECT_FALSE(caller_from_report(own_call(false, "tavori://localhost", "tavori://localhost/index.html")).local);
}

// The stamped origin has to be the service's, whatever the frame shows now: stamped "null" with a
// service document is refused. A readable document can still spoil a good stamp, as about:srcdoc
// does, while an unreadable one leaves the stamp to decide.
TEST(Access, AFramesCallerIsTheOriginTheEngineStampedOnItsMessage) {
    AccessTable table;
    ASSERT_TRUE(table.add(builtin_grant()));
    ASSERT_TRUE(table.add(*service_grant("https://plan.example.org")));
    const char* const service = "https://plan.example.org";
    const struct {
        const char* what;
        const char* origin;                          // stamped on the message
        std::optional<std::string> document_origin;  // of what the frame shows now, when readable
        // Empty in the rows where the document's origin can't be read.
        const char* url;
        bool allowed;
    } cases[] = {
        {"a served frame", service, service, "https://plan.example.org/frame", true},
        {"a frame of another origin, unreadable", "https://elsewhere.example", std::nullopt, "", false},
        {"an opaque frame that left for the service's root", "null", service, "https://plan.example.org/", false},
        {"an opaque frame that left for a service path", "null", service, "https://plan.example.org/today", false},
        {"another origin's frame that left for the service", "https://elsewhere.example", service,
         "https://plan.example.org/", false},
        {"a service frame that left for an opaque page", service, std::nullopt, "", true},
        {"a srcdoc frame of the service", service, service, "about:srcdoc", false},
        {"a blob: document of the service's origin", service, service,
         "blob:https://plan.example.org/0e2c-41", false},
        {"a stamped origin that is no URL", "", std::nullopt, "", false},
    };
    for (const auto& c : cases) {
        // The verdict must not depend on whether the report comes from the top document or from a
        // frame.
        for (bool top : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (top ? " (top)" : " (frame)"));
            Caller caller = caller_from_report(CallReport{top, c.origin, c.document_origin, c.url});
            EXPECT_FALSE(caller.local);
            EXPECT_EQ(table.check("plugin:notification|notify", caller).ok(), c.allowed);
        }
    }
    // A page that left the program's own page is not local either.
    EXPECT_FALSE(caller_from_report(CallReport{true, "null", "tavori://localhost",
                                               "tavori://localhost/index.html"}).local);
}

TEST(Access, ArgumentsAreBoundedAtOneMebibyteOfJson) {
    // The limit is written out as a number, 1024 * 1024, so that changing the constant fails here
    // and the message below is looked at too.
    EXPECT_EQ(kMaxCallText, 1048576u);
    EXPECT_TRUE(check_arguments_length("quit", 0));
    // The limit itself is still accepted; the first refused length is 1048577, which the message
    // has to name.
    EXPECT_TRUE(check_arguments_length("plugin:notification|notify", kMaxCallText));
    Status over = check_arguments_length("plugin:notification|notify", kMaxCallText + 1);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text,
              "invalid args for command `plugin:notification|notify`: the arguments are 1048577 characters of JSON; "
              "at most 1048576 are accepted");
}

// A top document's report is believed only as far as the view's own address bears it out.
TEST(TopCallMatchesView, TheOriginAndAddressAreTheViewsOwn) {
    const char* service = "https://planner.example";
    const char* page = "https://planner.example/week?x=1";
    const struct {
        bool top;
        const char* origin;
        std::optional<std::string> document_origin;
        const char* url;
        // The address the view itself shows, against which the report is held. Fragments don't
        // count: "?x=1" and "?x=1#today" agree in either direction.
        const char* view;
        // Believed is not the same as allowed: this only says that the report fits the view, and
        // the grants are not consulted here.
        bool believed;
    } cases[] = {
        {true, service, service, page, page, true},
        {true, service, service, page, "https://planner.example/week?x=1#today", true},
        {true, service, service, "https://planner.example/week?x=1#a", page, true},
        {true, service, std::nullopt, "", page, true},  // no address to check: the origin is judged
        {true, "https://planner.example:443", service, page, page, true},
        {true, "tavori://localhost", std::string("tavori://localhost"), "tavori://localhost/index.html",
         "tavori://localhost/index.html", true},
        // A page of another site whose page process claims the service's origin.
        {true, service, service, page, "https://evil.example/", false},
        {true, service, std::nullopt, "", "https://evil.example/week", false},
        {true, service, service, page, "http://planner.example/week?x=1", false},
        {true, service, service, page, "https://planner.example:8443/week?x=1", false},
        // The right origin, but another address than the one the view shows.
        {true, service, service, "https://planner.example/settings", page, false},
        {true, service, service, "not a url", page, false},
        {true, "null", std::nullopt, "", page, false},
        {true, service, service, page, "", false},  // the view shows nothing yet
        // A frame's call is not the view's to vouch for.
        {false, "https://maps.example", std::string("https://maps.example"), "https://maps.example/", page, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + " " + c.url + " in " + c.view);
        // Origins are compared in normalised form, so a written-out ":443" still fits an https
        // view. With top false the comparison doesn't apply, and the maps frame passes although
        // the view shows another site.
        EXPECT_EQ(top_call_matches_view(CallReport{c.top, c.origin, c.document_origin, c.url}, c.view), c.believed);
    }
}

}  // namespace
}  // namespace tavori
