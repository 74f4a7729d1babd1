#include "machine_sleep_dbus.h"

#include "glib_ptr.h"
#include "machine_sleep.h"
#include "main_thread.h"

#include <gio/gio.h>


namespace tavori {

struct MachineSleepWatch::State {
    std::function<void(std::int64_t)> woke;
    SleepClock clock;
    GPtr<GCancellable> connecting = adopt(g_cancellable_new());
    GPtr<GDBusConnection> bus;
    guint subscription = 0;
};

namespace {

using SleepWatch = MachineSleepWatch::State;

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

MachineSleepWatch::MachineSleepWatch(std::function<void(std::int64_t)> woke)
    : state_(std::make_unique<State>()) {
    state_->woke = std::move(woke);
    // A connection of its own, not GIO's shared one: that one ends the process when its bus goes
    // away, and the program can do without the system bus.
    auto address = adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
    if (!address) return;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    g_dbus_connection_new_for_address(address.get(), flags, nullptr, state_->connecting.get(),
                                      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        auto bus = adopt(g_dbus_connection_new_for_address_finish(result, &error));
        // Cancelled: the watch has ended, and `data` with it.
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (cancelled || !bus) return;
        auto* watch = static_cast<SleepWatch*>(data);
        watch->bus = std::move(bus);
        // Subscribed whether or not logind runs now: it may start later, and it is the one that
        // would send these.
        watch->subscription = g_dbus_connection_signal_subscribe(
            watch->bus.get(), kLogindName, kLogindManager, kPrepareForSleep, kLogindPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, watch, nullptr);
    }, state_.get());
}

MachineSleepWatch::~MachineSleepWatch() {
    g_cancellable_cancel(state_->connecting.get());
    if (state_->subscription) g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
}

}  // namespace tavori
