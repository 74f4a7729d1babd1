#include "notifications_dbus.h"

#include "i18n.h"

#include "activation.h"
#include "config.h"
#include "external_links.h"
#include "glib_ptr.h"
#include "main_thread.h"
#include "notifications.h"
#include "bridge_webkit.h"
#include "session_bus.h"
#include "utf8.h"
#include "window_gtk.h"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

namespace tavori {

namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";

// The running executable's file name, as UTF-8.
std::string executable_name() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::string base = ec ? std::string(config::kProgramFileName) : path.filename().string();
    return text_from_bytes(base);
}

struct Outgoing {
    Notifier::State* notifier;
    NotifyCall call;
    NotificationClick click;
    bool default_action = false;  // the server shows actions
    bool body_markup = false;     // the server reads markup in the body
};

// The Notify call's arguments, byte for byte as the desktop expects them.
GVariant* notify_arguments(const Outgoing& outgoing) {
    const NotifyCall& call = outgoing.call;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (outgoing.default_action) {
        g_variant_builder_add(&actions, "s", kDefaultActionKey);
        g_variant_builder_add(&actions, "s", _(kDefaultActionLabel));
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (call.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(call.sound->c_str()));
    const std::string body = outgoing.body_markup ? body_as_text_in_markup(call.body) : call.body;
    return g_variant_new("(susssasa{sv}i)", call.app_name.c_str(), 0u, call.app_icon.c_str(), call.summary.c_str(),
                         body.c_str(), &actions, &hints, -1);
}

// The folder that holds the file, in the desktop's own opener: what is left when no file manager
// answers for showing the file itself.
void open_containing_folder(const std::string& file) {
    open_folder(std::filesystem::path(file).parent_path().string());
}

struct ShowItems {
    std::string file;
    std::string activation_token;
};

void on_show_items_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ShowItems> request(static_cast<ShowItems*>(data));
    auto reply = adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    if (!reply) open_containing_folder(request->file);
}

void ask_file_manager(GDBusConnection* bus, const ShowItems& request) {
    auto uri = adopt(g_filename_to_uri(request.file.c_str(), nullptr, nullptr));
    if (!bus || !uri) {
        open_containing_folder(request.file);
        return;
    }
    const char* items[] = {uri.get(), nullptr};
    GVariant* arguments = g_variant_new("(^ass)", items, request.activation_token.c_str());
    // The desktop starts its file manager for the call when none runs yet.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", arguments, nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, on_show_items_reply, new ShowItems(request));
}

// The file manager's window with the file selected; the token lets it take the focus.
void show_in_file_manager(SessionBus& session, const std::string& file, const std::string& activation_token) {
    session.with([request = ShowItems{file, activation_token}](GDBusConnection* bus) {
        ask_file_manager(bus, request);
    });
}

// What the notification server that runs now can show, asked once per server: whether it shows
// actions decides whether a notification offers one (a server without them would show the label as
// text, or nothing). Notifications that come while the question is open wait for its answer, so
// that they still go out in the order they came. Main loop only.
struct ServerCapabilities {
    enum class State { unknown, asking, known };
    State state = State::unknown;
    bool actions = false;
    bool body_markup = false;
    std::vector<std::unique_ptr<Outgoing>> waiting;  // no more than the calls the bound admits
};

}  // namespace

struct Notifier::State {
    SessionBus& session;
    MainWindow& window;
    const std::string executable = executable_name();
    // The calls of this process that wait for the notification server.
    PendingNotifications pending;
    // The notifications that wait for a click.
    NotificationClicks clicks;
    ServerCapabilities server;
    // The view whose new documents forget the notifications of the ones before; none until followed.
    WebKitWebView* followed = nullptr;
    // The connection the server's signals come on, once the first notification went out.
    GPtr<GDBusConnection> listening;
    guint server_signals = 0;
    guint owner_changes = 0;

    State(SessionBus& bus, MainWindow& main_window) : session(bus), window(main_window) {}
};

namespace {

using NotifierState = Notifier::State;

// Fires `click` (when clicked) and then `close` on the page's Notification object that made the
// notification, when that document is still the one shown.
void dispatch_page_events(NotifierState* self, const NotificationClick& click, bool clicked) {
    if (click.kind != NotificationClick::Kind::page || !click.object) return;  // no object to tell
    WebKitWebView* view = self->window.view();
    if (!view) return;
    // In the bridge's own world, where the document's key lives out of the page's reach; the key
    // check there keeps the events from a document that came after the one that made it.
    const std::string script = page_notification_script(click, clicked);
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr,
                                        nullptr);
}

void follow_click(NotifierState* self, const NotificationClick& click) {
    switch (click.kind) {
        case NotificationClick::Kind::show_window: self->window.show(0, click.activation_token); break;
        case NotificationClick::Kind::show_file:
            show_in_file_manager(self->session, click.file, click.activation_token);
            break;
        case NotificationClick::Kind::page:
            // The window first, so that the page's click handler finds itself in front.
            self->window.show(0, click.activation_token);
            dispatch_page_events(self, click, true);
            break;
    }
}

// The server's signals about notifications, every program's: only ids in the table are ours.
void on_server_signal(GDBusConnection*, const char*, const char*, const char*, const char* name, GVariant* parameters,
                      gpointer data) {
    expect_main_thread("a signal of the notification server");
    auto* self = static_cast<NotifierState*>(data);
    if (std::strcmp(name, "ActivationToken") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const char* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        self->clicks.set_activation_token(id, usable_activation_token(token));
    } else if (std::strcmp(name, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const char* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        // An action that was never offered (a server that sends it anyway) leaves the entry for its close.
        if (std::strcmp(key, kDefaultActionKey) != 0 || !self->clicks.offers_click(id)) return;
        if (auto click = self->clicks.take(id)) follow_click(self, *click);
    } else if (std::strcmp(name, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        if (auto click = self->clicks.take(id); click && click->kind == NotificationClick::Kind::page)
            dispatch_page_events(self, *click, false);
    }
}

// The answer is the server's id for the notification, which its signals name.
void on_notify_reply(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Outgoing> outgoing(static_cast<Outgoing*>(data));
    auto reply = adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    NotifierState* self = outgoing->notifier;
    self->pending.answered();
    if (!reply || !g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(u)"))) return;
    NotificationClick& click = outgoing->click;
    click.offered = outgoing->default_action;
    // Without the action only a page's notification has anything to hear: its close.
    if (!click.offered && click.kind != NotificationClick::Kind::page) return;
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    self->clicks.add(id, std::move(click));
}

void notify(GDBusConnection* bus, std::unique_ptr<Outgoing> outgoing) {
    const ServerCapabilities& server = outgoing->notifier->server;
    outgoing->default_action = server.actions;
    outgoing->body_markup = server.body_markup;
    GVariant* arguments = notify_arguments(*outgoing);  // before the call takes the request
    g_dbus_connection_call(bus, kServer, kServerPath, kServerInterface, "Notify", arguments, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_reply, outgoing.release());
}

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
    GError* error_out = nullptr;
    auto reply = adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error_out));
    auto error = adopt(error_out);
    // With no server at all the notifications are lost and the next one asks again; a server that
    // does not know the question gets notifications without actions, as before.
    const bool no_server = error && g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
    ServerCapabilities& capabilities = static_cast<NotifierState*>(data)->server;
    capabilities.actions = false;
    capabilities.body_markup = false;
    if (reply && g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(as)"))) {
        GVariantIter* iter_out = nullptr;
        const char* capability = nullptr;
        g_variant_get(reply.get(), "(as)", &iter_out);
        auto iter = adopt(iter_out);
        while (g_variant_iter_next(iter.get(), "&s", &capability)) {
            if (std::strcmp(capability, "actions") == 0) capabilities.actions = true;
            if (std::strcmp(capability, "body-markup") == 0) capabilities.body_markup = true;
        }
    }
    capabilities.state = no_server ? ServerCapabilities::State::unknown : ServerCapabilities::State::known;
    auto waiting = std::move(capabilities.waiting);
    capabilities.waiting.clear();
    for (auto& outgoing : waiting) notify(G_DBUS_CONNECTION(bus), std::move(outgoing));
}

// Before the first notification goes out, so that no click on it can come before the subscription;
// and another server that takes the name is asked again what it shows.
void listen_to_the_server(NotifierState* self, GDBusConnection* bus) {
    if (self->listening) return;
    self->listening = GPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(bus)));
    self->server_signals = g_dbus_connection_signal_subscribe(bus, kServer, kServerInterface, nullptr, kServerPath,
                                                              nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_server_signal,
                                                              self, nullptr);
    self->owner_changes = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kServer,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer data) {
            expect_main_thread("a new owner of the notification server's name");
            ServerCapabilities& server = static_cast<NotifierState*>(data)->server;
            if (server.state == ServerCapabilities::State::known) server.state = ServerCapabilities::State::unknown;
        },
        self, nullptr);
}

void send_on(GDBusConnection* bus, std::unique_ptr<Outgoing> outgoing) {
    NotifierState* self = outgoing->notifier;
    if (!bus) {  // no session bus: the notification is lost
        self->pending.answered();
        return;
    }
    listen_to_the_server(self, bus);
    ServerCapabilities& capabilities = self->server;
    switch (capabilities.state) {
        case ServerCapabilities::State::known: notify(bus, std::move(outgoing)); break;
        case ServerCapabilities::State::asking: capabilities.waiting.push_back(std::move(outgoing)); break;
        case ServerCapabilities::State::unknown:
            capabilities.state = ServerCapabilities::State::asking;
            capabilities.waiting.push_back(std::move(outgoing));
            g_dbus_connection_call(bus, kServer, kServerPath, kServerInterface, "GetCapabilities", nullptr,
                                   nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_capabilities, self);
            break;
    }
}

}  // namespace

Notifier::Notifier(SessionBus& bus, MainWindow& window) : state_(std::make_unique<State>(bus, window)) {}

Notifier::~Notifier() {
    if (state_->listening) {
        g_dbus_connection_signal_unsubscribe(state_->listening.get(), state_->server_signals);
        g_dbus_connection_signal_unsubscribe(state_->listening.get(), state_->owner_changes);
    }
    if (state_->followed) g_signal_handlers_disconnect_by_data(state_->followed, state_.get());
}

void Notifier::show(const NotificationRequest& request, NotificationClick click) {
    // Sent without waiting, on the session connection the process shares: a notification server
    // that never answers holds a pending call on that connection, not a thread. The callbacks run
    // in the main loop, and the request goes there first.
    //
    // A page that raises notifications faster than the server answers them, or a server that has
    // hung, would otherwise pile up waiting calls without end; the bound is kept where the calls
    // are sent, on the main loop, and a notification counts until its Notify call is answered.
    State* self = state_.get();
    post_to_main([self, outgoing = Outgoing{self, notify_call(request, self->executable), std::move(click)}] {
        switch (self->pending.admit()) {
            case PendingNotifications::Admission::send:
                self->session.with([outgoing](GDBusConnection* bus) {
                    send_on(bus, std::make_unique<Outgoing>(outgoing));
                });
                break;
            case PendingNotifications::Admission::drop_and_report:
                std::cerr << dropped_notifications_text() << '\n';
                break;
            case PendingNotifications::Admission::drop: break;
        }
    });
}

void Notifier::follow_page(WebKitWebView* view) {
    require_main_thread("Notifier::follow_page");
    state_->followed = view;
    // The page's document was replaced: no click reaches the new one.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_COMMITTED) static_cast<NotifierState*>(data)->clicks.forget_page_documents();
                     }), state_.get());
}

}  // namespace tavori
