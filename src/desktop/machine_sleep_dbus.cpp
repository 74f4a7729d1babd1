#include "machine_sleep_dbus.h"

#include "glib_ptr.h"
#include "machine_sleep.h"
#include "main_thread.h"

#include <gio/gio.h>


namespace tavori {

namespace {

struct SleepWatch {
    std::function<void(std::int64_t)> woke;
    SleepClock clock;
    GPtr<GDBusConnection> bus;
};

// Lives as long as the process, as its connection does.
SleepWatch* the_watch = nullptr;

void on_prepare_for_sleep(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant* parameters, gpointer data) {
    expect_main_thread("logind's PrepareForSleep");
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    auto* watch = static_cast<SleepWatch*>(data);
    gboolean going_to_sleep = FALSE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (going_to_sleep) {
        watch->clock.going_to_sleep(g_get_real_time());
        return;
    }
    watch->woke(watch->clock.woke(g_get_real_time()));
}

}  // namespace

void follow_machine_sleep(std::function<void(std::int64_t)> woke) {
    // A connection of its own, not GIO's shared one: that one ends the process when its bus goes
    // away, and the program can do without the system bus.
    auto address = adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    if (!address) return;
    if (the_watch) return;
    auto* watch = the_watch = new SleepWatch{std::move(woke), {}, {}};
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address.get(), flags, nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer data) {
        auto* watch = static_cast<SleepWatch*>(data);
        watch->bus = adopt(g_dbus_connection_new_for_address_finish(result, nullptr));
        if (!watch->bus) return;
        // Subscribed whether or not logind runs now: it may start later, and it is the one that
        // would send these.
        g_dbus_connection_signal_subscribe(watch->bus.get(), kLogindName, kLogindManager, kPrepareForSleep,
                                           kLogindPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep,
                                           watch, nullptr);
    }, watch);
}

}  // namespace tavori
