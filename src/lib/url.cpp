/*
 * Parses addresses into a normalised Url, so that two spellings of one origin compare equal, and
 * writes text in forms other code can take: an origin, a trimmed setting, a JavaScript literal.
 * Parsing rests on GLib's GUri; parse_service_url trims first and treats a blank setting as no
 * address.
 */
#include "url.h"

#include "glib_ptr.h"

#include <glib.h>

#include <cstdio>

namespace tavori {

namespace {

// -1 means that no default is known. parse_url uses the same value for "no explicit port".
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

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    std::string owned(text);
    GError* error = nullptr;
    // The encoded flag keeps percent escapes as they were written instead of decoding them.
    auto uri = adopt(g_uri_parse(owned.c_str(),
                                 static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE),
                                 &error));
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Url url;
    url.scheme = ascii_lower(g_uri_get_scheme(uri.get()));
    const char* host = g_uri_get_host(uri.get());
    url.host = host ? ascii_lower(host) : "";
    url.port = g_uri_get_port(uri.get());
    if (url.port == default_port(url.scheme)) url.port = -1;
    // Special schemes always have a host; "https:foo" is not a usable address.
    if ((url.scheme == "http" || url.scheme == "https") && url.host.empty()) return std::nullopt;
    // Host names compare without case; the text carries the same lower-case host as the origin.
    if (host && url.host != host) {
        // A GUri can't be changed, so a new one is built from the old parts with the lower-case
        // host.
        uri = adopt(g_uri_build(g_uri_get_flags(uri.get()), g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                                url.host.c_str(), g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                                g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
    }
    auto normalised = adopt(g_uri_to_string(uri.get()));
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
    // The g_unichar loops below need valid UTF-8. A NUL byte fails this test too and leads to the
    // ASCII branch.
    if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) {
        // Not text: only ASCII white space can be recognised.
        auto b = s.find_first_not_of(" \t\n\v\f\r");
        if (b == std::string::npos) return "";
        auto e = s.find_last_not_of(" \t\n\v\f\r");
        // Both positions are inclusive: for "  ab " b is 2 and e is 3, which gives two characters.
        return s.substr(b, e - b + 1);
    }
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    // Walks back a whole character at a time, since white space such as U+3000 takes several
    // bytes.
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
    // The bytes are read as unsigned: as negative chars, the bytes of a UTF-8 sequence would pass
    // the c < 0x20 test and be escaped one by one.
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
    // The replacement is plain ASCII, so searching again from the same position can't match it.
    for (std::string::size_type pos = 0; (pos = out.find("\xE2\x80\xA9", pos)) != std::string::npos;)
        out.replace(pos, 3, "\\u2029");
    return out + "\"";
}

}  // namespace tavori
