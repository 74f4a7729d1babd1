#include "reconnect.h"

#include "certificate_page.h"
#include "embedded.h"
#include "url.h"

#include <gio/gio.h>

#include <algorithm>

namespace tavori {

bool is_network_failure(GQuark domain, int code) {
    if (domain == G_RESOLVER_ERROR) return true;  // the name did not resolve (offline, DNS down)
    // A handshake that fails is a connection that broke under way (a proxy, a half-up tunnel). A
    // certificate the engine rejects arrives as its own TLS-errors signal, not here, and is not
    // something to paper over with a retry.
    if (domain == G_TLS_ERROR) return code != G_TLS_ERROR_BAD_CERTIFICATE;
    if (domain == G_IO_ERROR) {
        switch (code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_HOST_NOT_FOUND:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_CONNECTION_CLOSED:
            case G_IO_ERROR_NOT_CONNECTED:
            case G_IO_ERROR_PARTIAL_INPUT:  // the server went away in the middle of its answer
            case G_IO_ERROR_PROXY_FAILED:
                return true;
            default:
                return false;
        }
    }
    // The engine's own transport failure; its cancellations and policy stops are deliberate.
    static const GQuark webkit_network = g_quark_from_static_string("WebKitNetworkError");
    if (domain == webkit_network) return code == 300;  // WEBKIT_NETWORK_ERROR_TRANSPORT
    return false;
}

bool should_reconnect(std::string_view failing_uri, const std::optional<std::string>& service_origin,
                      GQuark domain, int code) {
    if (!service_origin || !is_network_failure(domain, code)) return false;
    auto url = parse_url(failing_uri);
    return url && serialize_origin(*url) == *service_origin;
}

void CrashBackoff::load_finished(double now) {
    if (!first_load_) first_load_ = now;
}

unsigned CrashBackoff::next_delay_seconds(double now) {
    if (first_load_ && now - *first_load_ >= kSurvivedSeconds) next_ = kFirstSeconds;
    first_load_.reset();
    const unsigned delay = next_;
    next_ = std::min(next_ * 2, kLongestSeconds);
    return delay;
}

std::string note_style_of_script(std::string_view script) {
    constexpr std::string_view kStatement = "note.style.cssText =";
    std::size_t i = script.find(kStatement);
    if (i == std::string_view::npos) return {};
    std::string style;
    for (i += kStatement.size(); i < script.size() && script[i] != ';'; ++i) {
        if (script[i] != '\'') continue;
        const std::size_t end = script.find('\'', i + 1);
        if (end == std::string_view::npos) return {};
        style += script.substr(i + 1, end - i - 1);
        i = end;
    }
    return style;
}

std::string reconnect_note_html() {
    static const std::string style = note_style_of_script(embedded::script_reconnect());
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>Tavori</title></head><body><div style=\"" +
           style + "\">" + html_escape_content(_(kReconnectNoteText)) + "</div></body></html>";
}

}  // namespace tavori
