#include "session_bus.h"

#include "main_thread.h"

#include <memory>
#include <utility>

namespace tavori {

namespace {

// GLib keeps only a weak reference to the shared connection: without this one, it would be closed
// and opened again between two users.
GDBusConnection* shared = nullptr;

constexpr auto kPrivateFlags =
    GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

using Waiting = std::function<void(GDBusConnection*)>;

void on_shared(GObject*, GAsyncResult* result, gpointer data) {
    expect_main_thread("the shared session bus");
    std::unique_ptr<Waiting> use(static_cast<Waiting*>(data));
    auto bus = adopt(g_bus_get_finish(result, nullptr));
    if (!bus) {
        (*use)(nullptr);
        return;
    }
    if (!shared) shared = bus.release();  // else two waited at once, and the first kept it
    (*use)(shared);
}

using PrivateReady = std::function<void(Result<GPtr<GDBusConnection>>)>;

void on_private(GObject*, GAsyncResult* result, gpointer data) {
    expect_main_thread("a session bus of its own");
    std::unique_ptr<PrivateReady> ready(static_cast<PrivateReady*>(data));
    GError* error = nullptr;
    auto bus = adopt(g_dbus_connection_new_for_address_finish(result, &error));
    if (!bus) {
        (*ready)(Error{"there is no session bus: " + take_error_text(error)});
        return;
    }
    (*ready)(std::move(bus));
}

}  // namespace

void with_session_bus(std::function<void(GDBusConnection*)> use) {
    expect_main_thread("with_session_bus");
    if (shared) {
        use(shared);
        return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_shared, new Waiting(std::move(use)));
}

GDBusConnection* session_bus_now() {
    expect_main_thread("session_bus_now");
    if (!shared) shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return shared;
}

Result<GPtr<GDBusConnection>> private_session_bus_now() {
    GError* error = nullptr;
    auto address = adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!address) return Error{"there is no session bus: " + take_error_text(error)};
    auto bus = adopt(g_dbus_connection_new_for_address_sync(address.get(), kPrivateFlags, nullptr, nullptr, &error));
    if (!bus) return Error{"there is no session bus: " + take_error_text(error)};
    return bus;
}

void private_session_bus(std::function<void(Result<GPtr<GDBusConnection>>)> ready) {
    GError* error = nullptr;
    auto address = adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!address) {
        ready(Error{"there is no session bus: " + take_error_text(error)});
        return;
    }
    g_dbus_connection_new_for_address(address.get(), kPrivateFlags, nullptr, nullptr, on_private,
                                      new PrivateReady(std::move(ready)));
}

}  // namespace tavori
