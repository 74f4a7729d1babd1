#include "url.h"

#include "glib_ptr.h"
#include "utf8.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace tavori {

namespace {

int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

constexpr GUriFlags kParseFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);

// Where the scheme's closing ":" is; nothing when the text does not begin with a scheme.
std::optional<std::size_t> scheme_end(std::string_view text) {
    if (text.empty() || !g_ascii_isalpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    return std::nullopt;
}

// GLib's strict parser refuses the whole address over a "%" without two hex digits after it, which
// the web engine keeps as it is in a path, a query or a fragment ("/search?q=50%"). Such an address
// is read in two pieces: scheme and authority, which make the origin, strictly on their own; the
// rest leniently behind a stand-in authority. The lenient parser's guesses about where a host ends
// (it cuts at ";" and takes the last "@") would misjudge an origin, so it never sees the real one.
GUri* parse_with_lenient_rest(const std::string& text) {
    auto colon = scheme_end(text);
    if (!colon) return nullptr;
    std::size_t rest = *colon + 1;
    const bool has_authority = text.compare(rest, 2, "//") == 0;
    if (has_authority) rest = std::min(text.find_first_of("/?#", rest + 2), text.size());

    auto head = adopt(g_uri_parse(text.substr(0, rest).c_str(), kParseFlags, nullptr));
    if (!head) return nullptr;
    const std::string stand_in = text.substr(0, *colon + 1) + (has_authority ? "//stand-in" : "") + text.substr(rest);
    auto tail = adopt(g_uri_parse(stand_in.c_str(), static_cast<GUriFlags>(kParseFlags | G_URI_FLAGS_PARSE_RELAXED),
                                  nullptr));
    if (!tail) return nullptr;
    return g_uri_build(g_uri_get_flags(tail.get()), g_uri_get_scheme(head.get()), g_uri_get_userinfo(head.get()),
                       g_uri_get_host(head.get()), g_uri_get_port(head.get()), g_uri_get_path(tail.get()),
                       g_uri_get_query(tail.get()), g_uri_get_fragment(tail.get()));
}

// GLib decodes a percent-encoded host ("a%2Fb" is "a/b"). The web engine refuses a host with any of
// these once decoded, so such a text is no address; let through, "a/b" would make an origin whose
// text reads back as another host.
bool forbidden_in_host(std::string_view host) {
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f || std::string_view("#%/<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos)
            return true;
    // A ":" only in an IPv6 literal, which GLib gives without its brackets.
    return host.find(':') != std::string_view::npos && !g_hostname_is_ip_address(std::string(host).c_str());
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    std::string owned(text);
    auto uri = adopt(g_uri_parse(owned.c_str(), kParseFlags, nullptr));
    if (!uri) uri = adopt(parse_with_lenient_rest(owned));
    if (!uri) return std::nullopt;
    Url url;
    url.scheme = ascii_lower(g_uri_get_scheme(uri.get()));
    const char* host = g_uri_get_host(uri.get());
    if (host && forbidden_in_host(host)) return std::nullopt;
    url.host = host ? ascii_lower(host) : "";
    url.port = g_uri_get_port(uri.get());
    if (url.port == default_port(url.scheme)) url.port = -1;
    // Special schemes always have a host; "https:foo" is not a usable address.
    if ((url.scheme == "http" || url.scheme == "https") && url.host.empty()) return std::nullopt;
    // Host names compare without case; the text carries the same lower-case host as the origin.
    if (host && url.host != host) {
        uri = adopt(g_uri_build(g_uri_get_flags(uri.get()), g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                                url.host.c_str(), g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                                g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
    }
    auto normalised = adopt(g_uri_to_string(uri.get()));
    // Without an authority, a path that starts with "//" once dot segments are gone ("t:/.//") has no
    // text that would read back as the same URL, and GLib gives none.
    if (!normalised) return std::nullopt;
    url.text = normalised.get();
    return url;
}

std::string serialize_origin(const Url& url) {
    std::string out = url.scheme + "://";
    if (url.host.find(':') != std::string::npos)
        out += "[" + url.host + "]";
    else
        out += url.host;
    if (url.port >= 0) out += ":" + std::to_string(url.port);
    return out;
}

std::string trim(std::string_view text) {
    std::string s(text);
    if (!is_utf8(s)) {
        // Not text: only ASCII white space can be recognised.
        auto b = s.find_first_not_of(" \t\n\v\f\r");
        if (b == std::string::npos) return "";
        auto e = s.find_last_not_of(" \t\n\v\f\r");
        return s.substr(b, e - b + 1);
    }
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
        end = prev;
    }
    return std::string(begin, end);
}

std::optional<Url> parse_service_url(std::string_view configured) {
    std::string trimmed = trim(configured);
    if (trimmed.empty()) return std::nullopt;
    return parse_url(trimmed);
}

std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Keeps "</script>" and "<!--" inert should a snippet ever end up inside an HTML page.
            case '<': out += "\\u003c"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    // U+2028 and U+2029 end a line inside older script parsers; escape them as well.
    for (std::string::size_type pos = 0; (pos = out.find("\xE2\x80\xA8", pos)) != std::string::npos;)
        out.replace(pos, 3, "\\u2028");
    for (std::string::size_type pos = 0; (pos = out.find("\xE2\x80\xA9", pos)) != std::string::npos;)
        out.replace(pos, 3, "\\u2029");
    return out + "\"";
}

}  // namespace tavori
