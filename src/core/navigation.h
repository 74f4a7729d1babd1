// Which navigations the main window may make. Everything else leaves for the user's own programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tavori {

// The embedded pages are served under this scheme, and over http(s) this host is ours too.
inline constexpr std::string_view kAssetScheme = "tavori";
inline constexpr std::string_view kAssetHost = "tavori.localhost";
inline constexpr std::string_view kAssetIndexUrl = "tavori://localhost/index.html";

// Cloudflare's published hosts for the pages that stand in front of the service.
inline constexpr std::string_view kAccessDomain = "cloudflareaccess.com";
inline constexpr std::string_view kChallengeHost = "challenges.cloudflare.com";
inline constexpr std::string_view kDashboardHost = "dash.cloudflare.com";

// refuse: an address that cannot be judged is neither loaded nor handed on; the window has no
// address bar to show where it went.
enum class Navigation { allow, open_outside, refuse };

// service_origin: the serialised origin of the service, when the build has one.
Navigation decide_navigation(std::string_view url, const std::optional<std::string>& service_origin);

// Who asked for a navigation that the window refused. The engine does not say whether it is the top
// document's or a frame's; what tells a frame's apart is the request (see below) and the page
// process, which says whether a frame has the address for its source. A navigation nobody can
// place is taken for the top document's.
enum class Requester { unknown, frame };

// A request that continues a load (a redirect) carries the load's fetch destination, its
// Sec-Fetch-Dest header; the first request of a navigation carries none yet.
Requester requester_from_fetch_destination(std::string_view destination);

// Presses of a mouse button or a key in the view, as the window itself saw them: each may let one
// frame's navigation out, so that one click in a frame opens one link however many navigations the
// page makes of it.
class UserActivations {
public:
    void seen() { fresh_ = true; }
    bool spend() { return std::exchange(fresh_, false); }

private:
    bool fresh_ = false;
};

// Whether a refused navigation goes to the user's own programs. The top document's, and one nobody
// can place, go as they always did. A frame's goes only when the engine says that the user's own
// gesture started it and the window saw a press that no other link has used: a page that embeds
// other sites opens nothing by loading them.
bool hand_to_browser(Requester requester, bool user_gesture, UserActivations& activations);

// The blank-page check, a script for the top document of the program's own script world: once a load
// has completed with no body or an empty one, the service URL replaces the document (no history
// entry).
std::string blank_page_script(std::string_view service_url);

}  // namespace tavori
