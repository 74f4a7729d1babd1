#include "session_bus.h"

#include "main_thread.h"

#include <memory>
#include <utility>

namespace tavori {

namespace {

// The second flag makes GDBus send the bus its Hello call while connecting; without it the
// connection would get no unique name.
constexpr auto kPrivateFlags =
    GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);

struct Waiting {
    SessionBus* bus;
    std::function<void(GDBusConnection*)> use;
};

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

SessionBus::~SessionBus() {
    if (shared_) g_object_unref(shared_);
}

void SessionBus::on_opened(GObject*, GAsyncResult* result, gpointer data) {
    expect_main_thread("the shared session bus");
    std::unique_ptr<Waiting> waiting(static_cast<Waiting*>(data));
    auto bus = adopt(g_bus_get_finish(result, nullptr));
    if (!bus) {
        waiting->use(nullptr);
        return;
    }
    SessionBus* self = waiting->bus;
    if (!self->shared_) self->shared_ = bus.release();  // else two waited at once, and the first kept it
    waiting->use(self->shared_);
}

void SessionBus::with(std::function<void(GDBusConnection*)> use) {
    expect_main_thread("SessionBus::with");
    if (shared_) {
        use(shared_);
        return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_opened, new Waiting{this, std::move(use)});
}

GDBusConnection* SessionBus::now() {
    expect_main_thread("SessionBus::now");
    if (!shared_) shared_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return shared_;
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
    // on_private takes over this heap copy of `ready` and deletes it after calling it.
    g_dbus_connection_new_for_address(address.get(), kPrivateFlags, nullptr, nullptr, on_private,
                                      new PrivateReady(std::move(ready)));
}

}  // namespace tavori
