#include "notifications_dbus.h"

#include "config.h"
#include "glib_ptr.h"
#include "notifications.h"

#include <gio/gio.h>

#include <filesystem>
#include <iostream>
#include <memory>

namespace tavori {

namespace {

// The calls of this process that wait for the notification server; touched on the main loop only.
PendingNotifications& pending() {
    static PendingNotifications counter;
    return counter;
}

// The running executable's file name, as UTF-8.
const std::string& executable_name() {
    static const std::string name = [] {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::string base = ec ? std::string(config::kProgramFileName) : path.filename().string();
        auto text = adopt(g_utf8_make_valid(base.c_str(), static_cast<gssize>(base.size())));
        return std::string(text.get());
    }();
    return name;
}

// The Notify call's arguments, byte for byte as the desktop expects them.
GVariant* notify_arguments(const NotifyCall& call) {
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (call.sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(call.sound->c_str()));
    return g_variant_new("(susssasa{sv}i)", call.app_name.c_str(), 0u, call.app_icon.c_str(), call.summary.c_str(),
                         call.body.c_str(), nullptr, &hints, -1);
}

// The answer (the server's id for the notification) and any error are of no use to anyone.
void discard_reply(GObject* bus, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    auto reply = adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error));
    g_clear_error(&error);
    pending().answered();
}

void send_on(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
    GError* error = nullptr;
    auto bus = adopt(g_bus_get_finish(result, &error));
    if (!bus) {
        g_clear_error(&error);  // no session bus: the notification is lost
        pending().answered();
        return;
    }
    g_dbus_connection_call(bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify", notify_arguments(*call), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, discard_reply, nullptr);
}

}  // namespace

void show_notification(const NotificationRequest& request) {
    // Sent without waiting, on the session connection the process shares: a notification server
    // that never answers holds a pending call on that connection, not a thread. The callbacks run
    // in the main loop; from another thread the request goes there first, because such a thread
    // may have no loop of its own to run them.
    //
    // A page that raises notifications faster than the server answers them, or a server that has
    // hung, would otherwise pile up waiting calls without end; the bound is kept where the calls
    // are sent, on the main loop.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
        switch (pending().admit()) {
            case PendingNotifications::Admission::send:
                g_bus_get(G_BUS_TYPE_SESSION, nullptr, send_on, call.release());
                break;
            case PendingNotifications::Admission::drop_and_report:
                std::cerr << dropped_notifications_text() << '\n';
                break;
            case PendingNotifications::Admission::drop: break;
        }
        return G_SOURCE_REMOVE;
    }, new NotifyCall(notify_call(request, executable_name())), nullptr);
}

}  // namespace tavori
