// While the home server cannot be reached the window shows a note and tries again, instead of the
// engine's error page, which would stay up for good. This is what decides when that happens.
#pragma once

#include "i18n.h"

#include <glib.h>

#include <optional>
#include <string>
#include <string_view>

namespace tavori {

// How often an unreachable service is tried again.
inline constexpr unsigned kReconnectSeconds = 5;

// The note, the same one the reconnect page script shows on Cloudflare's error pages.
inline constexpr const char* kReconnectNoteText = N_("Tavori is reconnecting\u2026");

// The note's inline style as a page script writes it: the single-quoted pieces of its statement
// `note.style.cssText = '...' + '...';`, joined. Empty when the script has no such statement. The
// reconnect script is where the style is written; the native note takes it from there.
std::string note_style_of_script(std::string_view script);

// True for a load error that means the server could not be reached at all: refused or dropped
// connections, names that do not resolve, unreachable networks, time-outs, failed TLS handshakes.
// False for cancelled loads, policy decisions, certificate rejections and anything else.
bool is_network_failure(GQuark domain, int code);

// A failed main-frame load is retried when it was a page of the service and the failure is one of
// the above. service_origin: the service's serialised origin (none in a build without a service).
bool should_reconnect(std::string_view failing_uri, const std::optional<std::string>& service_origin,
                      GQuark domain, int code);

// The page shown in place of the unreachable one: the note alone, styled as the reconnect script
// styles it.
std::string reconnect_note_html();

// A page whose process died is loaded again, but not at once every time: a page that kills its
// process on every load would make that a loop at full speed. The first reload waits a second,
// each one after it twice as long as the last, up to a minute; a page process that lives resets it.
// Times are seconds on a monotonic clock.
class CrashBackoff {
public:
    static constexpr unsigned kFirstSeconds = 1;
    static constexpr unsigned kLongestSeconds = 60;
    // A page process that has lived this long after its first finished load counts as one that
    // survived. Counted from the first load, not the last: a page that reloads itself more often
    // than this must not keep its process from ever counting as survived.
    static constexpr unsigned kSurvivedSeconds = 10;

    // A load finished (not the note that stands in for a dead page).
    void load_finished(double now);
    // The page process died: how long to wait before loading the page again.
    unsigned next_delay_seconds(double now);

private:
    unsigned next_ = kFirstSeconds;
    std::optional<double> first_load_;  // since the last death
};

}  // namespace tavori
