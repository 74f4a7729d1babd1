/*
 * Tests how a failed page is brought back: should_reconnect decides from the address and the GLib
 * error whether to try a load again, CrashBackoff spaces out the attempts after page processes
 * die, and the note shown meanwhile must match the page script's. Address and error must both
 * qualify, so a refused connection to another origin is not retried, nor is a cancelled load of
 * the service. CrashBackoff is given its times as arguments, so the tests use a made-up clock and
 * never wait.
 */
#include "embedded.h"
#include "reconnect.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <vector>

namespace tavori {
namespace {

// GLib error domains are quarks, numbers handed out for strings at run time, so the engine's
// domains can be had by name without its headers. GLib keeps the pointer instead of copying the
// text, which a string literal allows.
const GQuark kWebKitNetwork = g_quark_from_static_string("WebKitNetworkError");
const GQuark kWebKitPolicy = g_quark_from_static_string("WebKitPolicyError");

TEST(Reconnect, OnlyAnUnreachableServiceIsTriedAgain) {
    const std::optional<std::string> service = "https://plan.example.org";
    const struct {
        const char* what;
        const char* uri;
        GQuark domain;
        // Has a meaning only together with domain, since each domain numbers its own errors.
        int code;
        bool want;
    } cases[] = {
        {"refused", "https://plan.example.org/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
        {"name not resolved", "https://plan.example.org/today?x=1", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, true},
        {"resolver busy", "https://plan.example.org/", G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, true},
        {"network unreachable", "https://plan.example.org/", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, true},
        {"host unreachable", "https://plan.example.org/", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, true},
        {"timed out", "https://plan.example.org/", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, true},
        {"dropped mid-answer", "https://plan.example.org/", G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, true},
        {"handshake failed", "https://plan.example.org/", G_TLS_ERROR, G_TLS_ERROR_MISC, true},
        {"engine transport", "https://plan.example.org/", kWebKitNetwork, 300, true},
        {"default port spelled out", "https://plan.example.org:443/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
        {"certificate rejected", "https://plan.example.org/", G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, false},
        {"cancelled by the engine", "https://plan.example.org/", kWebKitNetwork, 302, false},
        {"cancelled by GIO", "https://plan.example.org/", G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
        {"stopped by a navigation decision", "https://plan.example.org/", kWebKitPolicy, 102, false},
        {"unknown scheme", "https://plan.example.org/", kWebKitNetwork, 301, false},
        {"some other page", "https://example.org/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false},
        {"the service host over http", "http://plan.example.org/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false},
        {"another port", "https://plan.example.org:8443/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false},
        {"not a URL", "::", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, false},
        {"a stray percent in the query", "https://plan.example.org/search?q=50%", G_IO_ERROR,
         G_IO_ERROR_CONNECTION_REFUSED, true},
        {"a stray percent in path and fragment", "https://plan.example.org/%zz#%", G_RESOLVER_ERROR,
         G_RESOLVER_ERROR_NOT_FOUND, true},
        {"another site with a stray percent", "https://example.org/?q=%", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(should_reconnect(c.uri, service, c.domain, c.code), c.want);
    }
    // Without a service there is no origin to return to, so even a refused connection is not
    // retried.
    EXPECT_FALSE(should_reconnect("https://plan.example.org/", std::nullopt, G_IO_ERROR,
                                  G_IO_ERROR_CONNECTION_REFUSED));
}

TEST(CrashBackoff, DoublesFromASecondToAMinuteAndStartsOverOnceAPageProcessLived) {
    CrashBackoff backoff;
    std::vector<unsigned> delays;
    double now = 100;
    for (int i = 0; i < 9; ++i) {
        // In each round the load finishes at now + 1 and the process dies at now + 3, then the
        // clock moves on past the delay. Two seconds of life are too few to start over, so the
        // delay doubles up to 32 and is then held at 60 instead of reaching 64.
        backoff.load_finished(now + 1);
        delays.push_back(backoff.next_delay_seconds(now + 3));  // died two seconds after its load
        now += 3 + delays.back();
    }
    EXPECT_EQ(delays, (std::vector<unsigned>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    backoff.load_finished(now);
    // The load finished at now and the process died at now + 10, long enough to start over at 1.
    // No load finishes before the death at now + 30, so nothing shows that a process lived and the
    // delay doubles to 2.
    EXPECT_EQ(backoff.next_delay_seconds(now + 10), 1u);  // lived ten seconds
    EXPECT_EQ(backoff.next_delay_seconds(now + 30), 2u);  // died again before any load finished
}

// A page that reloads itself every few seconds: its process lives on across the reloads, and that
// counts, however recent the last load.
TEST(CrashBackoff, APageThatReloadsOftenStillCountsAsLiving) {
    CrashBackoff backoff;
    EXPECT_EQ(backoff.next_delay_seconds(0), 1u);
    EXPECT_EQ(backoff.next_delay_seconds(1), 2u);
    // Loads finish at 5, 11, 17 and so on up to 59. Measured from the last one, the process lived
    // 3 seconds and the next delay would be 4; counted from the first, it lived 57 seconds, which
    // starts the series over at 1.
    for (double t = 5; t < 60; t += 6) backoff.load_finished(t);
    EXPECT_EQ(backoff.next_delay_seconds(62), 1u);
}

TEST(Reconnect, TheNoteIsTheOneThePageScriptShows) {
    const std::string html = reconnect_note_html();
    EXPECT_NE(html.find("<div style=\"position:fixed;top:12px;left:50%;transform:translateX(-50%);"
                        "z-index:2147483647;padding:8px 14px;border-radius:8px;background:#222;color:#fff;"
                        "font:13px -apple-system,system-ui,sans-serif;box-shadow:0 2px 8px rgba(0,0,0,.25)\">"
                        "Tavori is reconnecting\xE2\x80\xA6</div>"),
              std::string::npos);
    // The script spells the ellipsis as an escape sequence and the HTML holds its UTF-8 bytes;
    // both are the same character.
    EXPECT_NE(std::string_view(embedded::script_reconnect()).find("'Tavori is reconnecting\\u2026'"), std::string::npos);
}

TEST(Reconnect, TheNoteStyleIsReadFromTheScriptsStatement) {
    struct Case {
        std::string_view script;
        std::string style;
    } cases[] = {
        {"note.style.cssText =\n  'a:1;b:2;' +\n  'c:3';\nnext();", "a:1;b:2;c:3"},  // ';' inside quotes
        {"note.style.cssText = 'a:1';'later:2';", "a:1"},                               // ends at the ';'
        {"note.style.color = 'red';", ""},                                             // no such statement
        {"note.style.cssText = 'a:1", ""},                                              // unterminated
    };
    for (const auto& c : cases) EXPECT_EQ(note_style_of_script(c.script), c.style) << c.script;
}

}  // namespace
}  // namespace tavori
