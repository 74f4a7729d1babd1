// URL parsing and origins. Plain logic on top of GLib's URI parser: no display, no network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavori {

struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case; empty when the URL has none
    int port = -1;       // -1 when absent or the scheme's default
    std::string text;    // the normalised text; http(s) URLs with an empty path get "/"
};

// Parses an absolute URL; nothing when the text is not one.
std::optional<Url> parse_url(std::string_view text);

// "scheme://host" plus ":port" only when the port is not the scheme's default.
std::string serialize_origin(const Url& url);

// Removes Unicode white space at both ends.
std::string trim(std::string_view text);

// The service address compiled into this build, trimmed and parsed; nothing when the build has none.
std::optional<Url> parse_service_url(std::string_view configured);

// A JavaScript double-quoted string literal of the text (for snippets evaluated in the page).
std::string js_string_literal(std::string_view text);

}  // namespace tavori
