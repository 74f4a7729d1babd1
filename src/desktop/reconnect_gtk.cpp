#include "reconnect_gtk.h"

#include "reconnect.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

namespace tavori {

struct Reconnect::State {
    WebKitWebView* view = nullptr;
    std::optional<std::string> service_origin;
    std::string uri;            // the page to bring back; empty while nothing is down
    bool note_pending = false;  // the next commit is the note
    bool note_shown = false;
    guint timer = 0;
};

namespace {

using Watch = Reconnect::State;

// A slow answer (a tunnel waking up) must be let finish: the timer does not cut short an attempt
// that is still under way. A network that has just come back starts afresh.
void try_again(Watch* self, bool even_if_loading) {
    if (self->uri.empty()) return;
    if (!even_if_loading && webkit_web_view_is_loading(self->view)) return;
    webkit_web_view_load_uri(self->view, self->uri.c_str());
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error, Watch* self) {
    if (!uri || !should_reconnect(uri, self->service_origin, error->domain, error->code)) return FALSE;
    self->uri = uri;
    if (!self->timer)
        self->timer = g_timeout_add(kReconnectSeconds * 1000, [](gpointer data) -> gboolean {
            try_again(static_cast<Watch*>(data), false);
            return G_SOURCE_CONTINUE;
        }, self);
    // A failed retry keeps the note that is already up; the first failure puts it up, under the
    // failing address, so that a reload or Ctrl+Q there behaves as on the service.
    if (!self->note_shown) {
        self->note_pending = true;
        webkit_web_view_load_alternate_html(view, reconnect_note_html().c_str(), uri, nullptr);
    }
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Watch* self) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (self->note_pending) {
        self->note_pending = false;
        self->note_shown = true;
        return;
    }
    // Something real arrived: the service answers (or the user went elsewhere); stop trying.
    self->note_shown = false;
    self->uri.clear();
    if (self->timer) g_source_remove(self->timer);
    self->timer = 0;
}

void on_network_changed(GNetworkMonitor*, gboolean available, Watch* self) {
    if (available) try_again(self, true);
}

// Where NetworkManager runs, GIO's monitor follows its state and says so only by this property
// (network-changed comes with changes of the routes, which a reconnected Wi-Fi need not bring).
void on_network_available(GNetworkMonitor* monitor, GParamSpec*, Watch* self) {
    if (g_network_monitor_get_network_available(monitor)) try_again(self, true);
}

}  // namespace

Reconnect::Reconnect() : state_(std::make_unique<State>()) {}

Reconnect::~Reconnect() {
    if (state_->timer) g_source_remove(state_->timer);
    if (!state_->view) return;
    // The view and the network monitor outlive the application.
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), state_.get());
}

void Reconnect::follow(WebKitWebView* view, std::optional<std::string> service_origin) {
    if (!service_origin) return;
    Watch* self = state_.get();
    self->view = view;
    self->service_origin = std::move(service_origin);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), self);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), self);
    GNetworkMonitor* network = g_network_monitor_get_default();
    g_signal_connect(network, "network-changed", G_CALLBACK(on_network_changed), self);
    g_signal_connect(network, "notify::network-available", G_CALLBACK(on_network_available), self);
}

void Reconnect::try_now() {
    if (state_->view) try_again(state_.get(), true);
}

}  // namespace tavori
