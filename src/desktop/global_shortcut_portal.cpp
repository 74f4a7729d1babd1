// The desktop-wide shortcut on Wayland, through the desktop's org.freedesktop.portal.GlobalShortcuts:
// register this program's id with the host registry, create a session, bind the shortcut in it,
// and turn the portal's Activated and Deactivated signals into pressed and released events.
//
// Every call is asynchronous on the main loop: the portal may put a dialog in front of the user
// before it answers, and the GUI thread must not wait for that. Each call that answers through a
// Request object gets its Response subscribed before it is made, at the path the portal will use
// (the sender and the handle_token decide it), so an answer cannot slip past.

#include "activation.h"
#include "config.h"
#include "glib_ptr.h"
#include "global_shortcut_mechanisms.h"
#include "global_shortcut_rules.h"
#include "main_thread.h"
#include "portal.h"
#include "session_bus.h"

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavori {

namespace {

constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kRegistry = "org.freedesktop.host.portal.Registry";

struct Binding;

}  // namespace

struct PortalShortcuts::State {
    const ShortcutHandler& handler;
    // Every registration made, each kept as long as its shortcut.
    std::vector<std::unique_ptr<Binding>> bindings;
    // The last handle_token used: each Request and session gets a new one.
    unsigned last_token = 0;

    explicit State(const ShortcutHandler& h) : handler(h) {}
    ~State();
};

namespace {

// One registration from its start to the end of the run: the session and the signal subscriptions
// live as long as the shortcut does.
struct Binding {
    using ResponseStep = void (*)(Binding*, std::uint32_t code, GVariant* results);

    PortalShortcuts::State* portal;
    Shortcut shortcut;
    RegistrationOutcome outcome;
    GPtr<GDBusConnection> bus;
    std::string session;
    // The Request whose Response is awaited, and what comes next.
    std::string request_path;
    guint response_subscription = 0;
    ResponseStep next = nullptr;
    guint activated_subscription = 0;
    guint deactivated_subscription = 0;
    bool reported = false;
};

std::string new_token(Binding* b) { return "tavori" + std::to_string(++b->portal->last_token); }

void unsubscribe_all(Binding* b) {
    if (!b->bus) return;
    for (guint* id : {&b->response_subscription, &b->activated_subscription, &b->deactivated_subscription}) {
        if (*id) g_dbus_connection_signal_unsubscribe(b->bus.get(), *id);
        *id = 0;
    }
}

void report(Binding* b, const Status& outcome) {
    if (b->reported) return;
    b->reported = true;
    if (!outcome) unsubscribe_all(b);  // nothing bound: nothing to listen for either
    b->outcome(outcome);
}

std::string call_error_text(GError*& error_out) {
    auto error = adopt(std::exchange(error_out, nullptr));
    GPtr<char> name(g_dbus_error_get_remote_error(error.get()));
    g_dbus_error_strip_remote_error(error.get());
    return portal_call_error_text(name ? name.get() : "", error->message);
}

void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                 gpointer data) {
    expect_main_thread("the shortcut portal's Response");
    auto* b = static_cast<Binding*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})")) || !b->next) return;
    g_dbus_connection_signal_unsubscribe(b->bus.get(), b->response_subscription);
    b->response_subscription = 0;
    std::uint32_t code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    GPtr<GVariant> owned(results);
    auto next = b->next;
    b->next = nullptr;
    next(b, code, results);
}

void await_response(Binding* b, std::string path, Binding::ResponseStep next) {
    if (b->response_subscription) g_dbus_connection_signal_unsubscribe(b->bus.get(), b->response_subscription);
    b->request_path = std::move(path);
    b->next = next;
    b->response_subscription =
        g_dbus_connection_signal_subscribe(b->bus.get(), kPortalBusName, kRequest, "Response", b->request_path.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, b, nullptr);
}

// The call that starts a Request returns its path. A portal older than the predictable paths
// returns another one: then the subscription moves there.
void on_request_started(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* b = static_cast<Binding*>(data);
    GError* error = nullptr;
    GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
    if (!reply) {
        report(b, Error{call_error_text(error)});
        return;
    }
    const char* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    if (b->next && b->request_path != path) await_response(b, path, b->next);
}

void on_shortcut_signal(GDBusConnection*, const char*, const char*, const char*, const char* signal,
                        GVariant* parameters, gpointer data) {
    expect_main_thread("the shortcut portal's key signal");
    auto* b = static_cast<Binding*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&o&st@a{sv})", &session, &id, nullptr, &options);
    GPtr<GVariant> owned(options);
    const ShortcutHandler& handler = b->portal->handler;
    if (b->session != session || kPortalShortcutId != id || !handler) return;
    // The portal's timestamp is the desktop's own clock, not an X server's time: none is passed on.
    // A portal that can sends a token of the press instead, which a Wayland compositor asks for.
    const char* token = nullptr;
    if (!g_variant_lookup(options, "activation_token", "&s", &token)) token = "";
    const bool pressed = g_strcmp0(signal, "Activated") == 0;
    handler(b->shortcut, pressed ? ShortcutState::pressed : ShortcutState::released, 0,
              usable_activation_token(token));
}

void on_bound(Binding* b, std::uint32_t code, GVariant* results) {
    std::vector<std::string> ids;
    GPtr<GVariant> shortcuts(g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})")));
    if (shortcuts) {
        GVariantIter iter;
        g_variant_iter_init(&iter, shortcuts.get());
        const char* id = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) ids.emplace_back(id);
    }
    report(b, read_bind_response(code, ids));
}

void bind(Binding* b) {
    // Listen before binding: a key pressed while the portal is still answering is not lost.
    for (auto [member, id] : {std::pair{"Activated", &b->activated_subscription},
                              std::pair{"Deactivated", &b->deactivated_subscription}}) {
        *id = g_dbus_connection_signal_subscribe(b->bus.get(), kPortalBusName, kShortcuts, member, kPortalObjectPath, nullptr,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, on_shortcut_signal, b, nullptr);
    }
    const std::string token = new_token(b);
    await_response(b, portal_request_path(g_dbus_connection_get_unique_name(b->bus.get()), token), on_bound);

    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "description",
                          g_variant_new_string(std::string(kPortalShortcutDescription).c_str()));
    g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                          g_variant_new_string(portal_trigger(b->shortcut).c_str()));
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", std::string(kPortalShortcutId).c_str(), &properties);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // No parent window: the portal's dialog, if it shows one, stands on its own.
    g_dbus_connection_call(b->bus.get(), kPortalBusName, kPortalObjectPath, kShortcuts, "BindShortcuts",
                           g_variant_new("(oa(sa{sv})sa{sv})", b->session.c_str(), &shortcuts, "", &options),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_request_started, b);
}

void on_session(Binding* b, std::uint32_t code, GVariant* results) {
    // Older portals give the handle as a string, newer ones as an object path.
    std::optional<std::string> handle;
    GPtr<GVariant> value(g_variant_lookup_value(results, "session_handle", nullptr));
    if (value && (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING) ||
                  g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH)))
        handle = g_variant_get_string(value.get(), nullptr);
    auto session = read_session_response(code, handle);
    if (!session) {
        report(b, session.error());
        return;
    }
    b->session = *session;
    bind(b);
}

void create_session(Binding* b) {
    const std::string token = new_token(b);
    await_response(b, portal_request_path(g_dbus_connection_get_unique_name(b->bus.get()), token), on_session);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(new_token(b).c_str()));
    g_dbus_connection_call(b->bus.get(), kPortalBusName, kPortalObjectPath, kShortcuts, "CreateSession", g_variant_new("(a{sv})", &options),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_request_started, b);
}

// The registration only tells a portal that cannot ask a sandbox who we are which application
// speaks (it keys the user's choice of keys by it). A portal older than the registry does not know
// the method, and one that has already met this connection refuses it; either way the portal goes
// on without it, and so does this.
void on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
    GPtr<GVariant> reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    create_session(static_cast<Binding*>(data));
}

void on_bus(Binding* b, Result<GPtr<GDBusConnection>> bus) {
    if (!bus) {
        report(b, bus.error());
        return;
    }
    b->bus = std::move(*bus);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_dbus_connection_call(b->bus.get(), kPortalBusName, kPortalObjectPath, kRegistry, "Register",
                           g_variant_new("(sa{sv})", std::string(config::identifier).c_str(), &options), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, b);
}

}  // namespace

// What the portal would still send goes nowhere once the shortcuts end.
PortalShortcuts::State::~State() {
    for (auto& b : bindings) unsubscribe_all(b.get());
}

PortalShortcuts::PortalShortcuts(const ShortcutHandler& handler) : state_(std::make_unique<State>(handler)) {}

PortalShortcuts::~PortalShortcuts() = default;

void PortalShortcuts::register_shortcut(const Shortcut& shortcut, RegistrationOutcome outcome) {
    require_main_thread("PortalShortcuts::register_shortcut");
    auto* b = state_->bindings.emplace_back(std::make_unique<Binding>()).get();
    b->portal = state_.get();
    b->shortcut = shortcut;
    b->outcome = std::move(outcome);
    // A connection of its own (session_bus.h says why).
    private_session_bus([b](Result<GPtr<GDBusConnection>> bus) { on_bus(b, std::move(bus)); });
}

}  // namespace tavori
