/*
 * Turns a request into the values of a Notify call and sends it over the session bus.
 * show_notification builds these values on the calling thread and hands them to a worker, where
 * the blocking bus calls hold up nobody. Failures are dropped there.
 */
#include "notifications.h"

#include "config.h"
#include "glib_ptr.h"

#include <gio/gio.h>

#include <filesystem>

namespace tavori {

// Defaults fill what the request leaves out: the icon becomes the executable's name, the title the
// product name and the body an empty string.
NotifyCall notify_call(const NotificationRequest& request, std::string_view executable_name) {
    NotifyCall call;
    call.app_name = std::string(executable_name);
    call.app_icon = request.icon.value_or(call.app_name);
    call.summary = request.title.value_or(std::string(config::kProductName));
    call.body = request.body.value_or("");
    call.sound = request.sound;
    return call;
}

namespace {

// The running executable's file name, as UTF-8.
const std::string& executable_name() {
    static const std::string name = [] {
        std::error_code ec;
        auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::string base = ec ? std::string(config::kProgramFileName) : path.filename().string();
        // A file name may hold any bytes, but D-Bus strings must be UTF-8.
        auto text = adopt(g_utf8_make_valid(base.c_str(), static_cast<gssize>(base.size())));
        return std::string(text.get());
    }();
    return name;
}

void send_notify(GTask*, gpointer, gpointer data, GCancellable*) {
    const auto* call = static_cast<const NotifyCall*>(data);
    GError* error = nullptr;
    auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        return;
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (call->sound) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(call->sound->c_str()));
    // The 0 replaces no earlier notification, the null stands for an empty action list and -1
    // leaves the display time to the server. g_variant_new uses up the hints builder, and the call
    // takes over the floating args.
    GVariant* args = g_variant_new("(susssasa{sv}i)", call->app_name.c_str(), 0u, call->app_icon.c_str(),
                                   call->summary.c_str(), call->body.c_str(), nullptr, &hints, -1);
    auto reply = adopt(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications",
                                                   "/org/freedesktop/Notifications",
                                                   "org.freedesktop.Notifications", "Notify", args, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    g_clear_error(&error);  // the notification is lost; nobody is waiting to hear about it
}

}  // namespace

void show_notification(const NotificationRequest& request) {
    auto* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, new NotifyCall(notify_call(request, executable_name())),
                         [](gpointer p) { delete static_cast<NotifyCall*>(p); });
    g_task_run_in_thread(task, send_notify);
    // The running task keeps its own reference; the NotifyCall is deleted along with the task.
    g_object_unref(task);
}

}  // namespace tavori
