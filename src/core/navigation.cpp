/*
 * Judges an address by its scheme first, then by its origin or host, and leaves it to the user's
 * own programs when no rule matches. For a navigation the window refused, the fetch destination
 * gives the requester, and hand_to_browser decides from that, the gesture and the recorded press.
 */
#include "navigation.h"

#include "embedded.h"
#include "url.h"

namespace tavori {

namespace {
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
}  // namespace

Navigation decide_navigation(std::string_view text, const std::optional<std::string>& service_origin) {
    auto url = parse_url(text);
    if (!url) return Navigation::refuse;
    const std::string& scheme = url->scheme;
    if (scheme == "blob" || scheme == "about" || scheme == kAssetScheme) return Navigation::allow;
    if (scheme != "http" && scheme != "https") return Navigation::open_outside;

    if (service_origin && serialize_origin(*url) == *service_origin) return Navigation::allow;
    if (url->host == kAssetHost) return Navigation::allow;
    // The leading dot demands a label in front of the domain, so neither the bare domain nor a
    // longer name that merely ends in the same letters matches.
    if (ends_with(url->host, "." + std::string(kAccessDomain))) return Navigation::allow;
    if (scheme == "https" && (url->host == kDashboardHost || url->host == kChallengeHost))
        return Navigation::allow;
    return Navigation::open_outside;
}

Requester requester_from_fetch_destination(std::string_view destination) {
    // The destinations of loads into a frame, an object or an embed; the header's values are lower case.
    for (std::string_view frame : {"iframe", "frame", "object", "embed"})
        if (destination == frame) return Requester::frame;
    return Requester::unknown;
}

bool hand_to_browser(Requester requester, bool user_gesture, UserActivations& activations) {
    if (requester != Requester::frame) return true;
    // The gesture is tested first, so a navigation without one leaves the recorded press unspent
    // for a later link.
    return user_gesture && activations.spend();
}

std::string blank_page_script(std::string_view service_url) {
    return "(" + std::string(embedded::blank_page()) + ")(" + js_string_literal(service_url) + ");";
}

}  // namespace tavori
