#include "launcher_badge_dbus.h"

#include "glib_ptr.h"
#include "package_kind.h"
#include "session_bus.h"

#include <gio/gio.h>

namespace tavori {

namespace {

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

void LauncherBadge::show(const Badge& badge) {
    shown_ = true;
    bus_.with([badge](GDBusConnection* bus) { send(bus, badge); });
}

void LauncherBadge::clear() {
    if (!shown_) return;
    GDBusConnection* bus = bus_.now();
    if (!bus) return;
    send(bus, Badge{});
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace tavori
