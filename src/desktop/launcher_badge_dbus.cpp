#include "launcher_badge_dbus.h"

#include "glib_ptr.h"
#include "package_kind.h"
#include "session_bus.h"

#include <gio/gio.h>

namespace tavori {

namespace {

// Whether a badge has been shown this run, and so must be taken away at the end.
bool shown = false;

void send(GDBusConnection* bus, const Badge& badge) {
    if (!bus) return;
    const LauncherEntryProperties properties = launcher_entry_properties(badge);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "count", g_variant_new_int64(properties.count));
    g_variant_builder_add(&builder, "{sv}", "count-visible", g_variant_new_boolean(properties.count_visible));
    const std::string uri = launcher_entry_uri(package_kind());
    // A signal no dock listens to goes nowhere; a failure to send one is nothing the page could act on.
    g_dbus_connection_emit_signal(bus, nullptr, kLauncherEntryPath, kLauncherEntryInterface, kLauncherEntrySignal,
                                  g_variant_new("(sa{sv})", uri.c_str(), &builder), nullptr);
}

}  // namespace

void show_launcher_badge(const Badge& badge) {
    shown = true;
    with_session_bus([badge](GDBusConnection* bus) { send(bus, badge); });
}

void clear_launcher_badge() {
    if (!shown) return;
    GDBusConnection* bus = session_bus_now();
    if (!bus) return;
    send(bus, Badge{});
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace tavori
