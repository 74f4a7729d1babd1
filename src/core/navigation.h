// Which navigations the main window may make. Everything else leaves for the user's own programs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// The blank-page check, a script for the top document of the program's own script world: once a load
// has completed with no body or an empty one, the service URL replaces the document (no history
// entry).
std::string blank_page_script(std::string_view service_url);

}  // namespace tavori
