#include "single_instance_dbus.h"

#include "glib_ptr.h"
#include "single_instance.h"

#include <gio/gio.h>

namespace tavori {

namespace {

// The connection that owns the name, and the name; set once, on the main thread, before the GUI starts.
GDBusConnection* owning_connection = nullptr;
std::string owned_name;

constexpr guint32 kDoNotQueue = 4;       // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1;     // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 kExists = 3;           // DBUS_REQUEST_NAME_REPLY_EXISTS

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer data) {
    // GDBus has already checked the method and its argument types against the introspection data.
    if (std::string_view(method) != kSingleInstanceMethod) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
        return;
    }
    GVariantIter* items = nullptr;
    const char* cwd = nullptr;
    g_variant_get(parameters, "(as&s)", &items, &cwd);
    std::vector<std::string> argv;
    const char* item = nullptr;
    while (g_variant_iter_loop(items, "&s", &item)) argv.emplace_back(item);
    g_variant_iter_free(items);
    (*static_cast<SecondInstanceCallback*>(data))(argv, cwd);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVtable = {on_method_call, nullptr, nullptr, {}};

// The method runs on a thread of its own, so a busy GUI never delays a later launch's answer.
// The thread takes over the context and runs it until the process ends.
void start_service_thread(GMainContext* context) {
    g_thread_unref(g_thread_new("single-instance", [](gpointer p) -> gpointer {
        auto* context = static_cast<GMainContext*>(p);
        g_main_context_push_thread_default(context);
        for (;;) g_main_context_iteration(context, TRUE);
        return nullptr;
    }, context));
}

Result<guint32> request_name(GDBusConnection* bus, const std::string& name) {
    GError* error = nullptr;
    auto reply = adopt(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        &error));
    if (!reply) return Error{take_error_text(error)};
    guint32 answer = 0;
    g_variant_get(reply.get(), "(u)", &answer);
    return answer;
}

Status hand_over(GDBusConnection* bus, const std::string& name, const std::string& path, int argc, char** argv) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
    for (const std::string& arg : arguments_as_text(argc, argv)) g_variant_builder_add(&args, "s", arg.c_str());
    std::string cwd = current_directory_text();
    std::string interface(kSingleInstanceInterface), method(kSingleInstanceMethod);
    GError* error = nullptr;
    auto reply = adopt(g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                                                   g_variant_new("(ass)", &args, cwd.c_str()), nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
    if (!reply) return Error{"failed to forward arguments to the running instance: " + take_error_text(error)};
    return {};
}

}  // namespace

Result<InstanceRole> claim_single_instance(std::string_view identifier, int argc, char** argv,
                                           SecondInstanceCallback callback) {
    const std::string name = single_instance_bus_name(identifier);
    const std::string path = single_instance_object_path(name);

    // A connection of our own: the shared one would end the process if the bus went away.
    GError* error = nullptr;
    auto address = adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!address) {
        g_clear_error(&error);
        return InstanceRole::running_copy;
    }
    auto bus = adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!bus) {
        g_clear_error(&error);
        return InstanceRole::running_copy;
    }

    // Serve first, then take the name, so that no launch finds the name without the object.
    auto node = adopt(g_dbus_node_info_new_for_xml(single_instance_introspection_xml().c_str(), &error));
    if (!node) return Error{take_error_text(error)};
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    guint object = g_dbus_connection_register_object(
        bus.get(), path.c_str(), node->interfaces[0], &kVtable, new SecondInstanceCallback(std::move(callback)),
        [](gpointer p) { delete static_cast<SecondInstanceCallback*>(p); }, &error);
    g_main_context_pop_thread_default(context);
    if (!object) {
        g_clear_error(&error);
        g_main_context_unref(context);
        return InstanceRole::running_copy;
    }

    auto answer = request_name(bus.get(), name);
    if (answer && *answer == kPrimaryOwner) {
        start_service_thread(context);
        owned_name = name;
        owning_connection = bus.release();  // owns the name until the process ends or releases it
        return InstanceRole::running_copy;
    }
    g_dbus_connection_unregister_object(bus.get(), object);
    // The callback is freed by an idle call in the context the object was served from, which no
    // thread runs: run it here, or the callback outlives the registration.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
    if (!answer || *answer != kExists) return InstanceRole::running_copy;

    if (Status handed = hand_over(bus.get(), name, path, argc, argv); !handed) return handed.error();
    return InstanceRole::handed_over;
}

void release_single_instance() {
    if (!owning_connection) return;
    GError* error = nullptr;
    auto reply = adopt(g_dbus_connection_call_sync(owning_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ReleaseName",
                                                   g_variant_new("(s)", owned_name.c_str()), G_VARIANT_TYPE("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error));
    g_clear_error(&error);  // a copy that cannot release simply keeps the name until it exits
}

}  // namespace tavori
