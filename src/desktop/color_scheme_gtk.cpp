/*
 * Carries the desktop's colour preference into GTK's prefer-dark setting. The constructor saves
 * the toolkit's own value, then follow() subscribes to changes and asks for the current setting.
 * The replies and the change signal all end in apply(), which sets either the portal's preference
 * or the saved value.
 */
#include "color_scheme_gtk.h"

#include "color_scheme.h"
#include "glib_ptr.h"
#include "main_thread.h"
#include "portal.h"
#include "session_bus.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

namespace tavori {

namespace {

constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

}  // namespace

struct DesktopColorScheme::State {
    // Held without a reference of its own; null until follow() runs, and after it when there is no
    // session bus.
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    gboolean toolkit_default = FALSE;  // what the toolkit had before the portal said anything
};

namespace {

using Follower = DesktopColorScheme::State;

// The value may come wrapped in one or more variants (the older Read method adds one).
void apply(Follower* self, GPtr<GVariant> value) {
    // ReadOne's uint32 arrives in one variant and takes one round, Read's in two takes two; the
    // signal handler has already unpacked its value, so it takes none.
    while (value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
        value = adopt(g_variant_get_variant(value.get()));
    if (!value) return;
    // Empty differs from false: false turns the dark theme off, while empty, as for a value that
    // is no uint32, puts the toolkit's saved choice back.
    std::optional<bool> dark;
    if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32))
        dark = prefer_dark_for_color_scheme(g_variant_get_uint32(value.get()));
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 dark ? gboolean(*dark) : self->toolkit_default, nullptr);
}

void on_read(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Follower*>(data);
    // No portal, or one without this setting: the toolkit's own choice stands.
    auto reply = adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    if (reply) apply(self, adopt(g_variant_get_child_value(reply.get(), 0)));
}

void on_read_one(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Follower*>(data);
    GError* error = nullptr;
    auto reply = adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
    if (reply) {
        apply(self, adopt(g_variant_get_child_value(reply.get(), 0)));
        return;
    }
    // The adopted error is freed at the end of this statement, so the answer is kept in a bool.
    // After any other error the theme stays as it is.
    const bool older_portal = g_error_matches(adopt(error).get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    // Portals before ReadOne answer the same question through Read.
    if (older_portal)
        g_dbus_connection_call(self->bus, kPortalBusName, kPortalObjectPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read, self);
}

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer data) {
    expect_main_thread("the portal's SettingChanged");
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* name_space = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The two strings point into parameters, but the value comes with a reference of its own,
    // which is adopted before the test so that it is released for other keys too.
    g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
    auto owned = adopt(value);
    // The subscription filters by namespace only, so changes to other keys in it arrive here as
    // well.
    if (g_strcmp0(name_space, kNamespace) == 0 && g_strcmp0(key, kKey) == 0)
        apply(static_cast<Follower*>(data), std::move(owned));
}

void follow(Follower* self, GDBusConnection* bus) {
    self->bus = bus;
    if (!self->bus) return;  // no session bus: nothing to follow
    // Subscribed before the read, so that a change made while the read is under way is not missed.
    self->subscription = g_dbus_connection_signal_subscribe(self->bus, kPortalBusName, kSettings, "SettingChanged", kPortalObjectPath, kNamespace,
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, self, nullptr);
    g_dbus_connection_call(self->bus, kPortalBusName, kPortalObjectPath, kSettings, "ReadOne", g_variant_new("(ss)", kNamespace, kKey),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_read_one, self);
}

}  // namespace

DesktopColorScheme::DesktopColorScheme(SessionBus& session) : state_(std::make_unique<State>()) {
    Follower* self = state_.get();
    // Must come before follow(), since apply() overwrites this same property.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &self->toolkit_default, nullptr);
    session.with([self](GDBusConnection* bus) { follow(self, bus); });
}

DesktopColorScheme::~DesktopColorScheme() {
    if (state_->subscription) g_dbus_connection_signal_unsubscribe(state_->bus, state_->subscription);
}

}  // namespace tavori
