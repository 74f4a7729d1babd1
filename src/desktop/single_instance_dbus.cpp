#include "single_instance_dbus.h"

#include "glib_ptr.h"
#include "main_thread.h"
#include "session_bus.h"
#include "single_instance.h"

#include <gio/gio.h>

#include <memory>
#include <utility>

namespace tavori {

namespace {

constexpr guint32 kDoNotQueue = 4;       // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 kPrimaryOwner = 1;     // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 kExists = 3;           // DBUS_REQUEST_NAME_REPLY_EXISTS

GVariant* platform_data(const Activation& activation) {
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
    for (auto [key, value] : {std::pair{kActivationTokenKey, &activation.activation_token},
                              std::pair{kStartupIdKey, &activation.desktop_startup_id}}) {
        if (!value->empty())
            g_variant_builder_add(&data, "{sv}", std::string(key).c_str(), g_variant_new_string(value->c_str()));
    }
    return g_variant_builder_end(&data);
}

// Keys of another type, or unknown to this copy, are left out.
Activation read_platform_data(GVariant* data) {
    auto text = [data](std::string_view key) {
        const char* value = nullptr;
        return g_variant_lookup(data, std::string(key).c_str(), "&s", &value) ? std::string(value) : std::string();
    };
    return Activation{usable_activation_token(text(kActivationTokenKey)), usable_activation_token(text(kStartupIdKey))};
}

void on_method_call(GDBusConnection*, const char*, const char*, const char* interface, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    expect_main_thread("a later launch's hand-off");
    // GDBus has already checked the method and its argument types against the introspection data.
    if (std::string_view(method) != kSingleInstanceMethod) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
        return;
    }
    GVariantIter* items_out = nullptr;
    const char* cwd = nullptr;
    Activation activation;
    if (std::string_view(interface) == kSingleInstanceActivationInterface) {
        GVariant* platform = nullptr;
        g_variant_get(parameters, "(as&s@a{sv})", &items_out, &cwd, &platform);
        activation = read_platform_data(adopt(platform).get());
    } else {
        g_variant_get(parameters, "(as&s)", &items_out, &cwd);
    }
    auto items = adopt(items_out);
    std::vector<std::string> argv;
    const char* item = nullptr;
    while (g_variant_iter_loop(items.get(), "&s", &item)) argv.emplace_back(item);
    (**static_cast<std::shared_ptr<SecondInstanceCallback>*>(data))(argv, cwd, activation);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVtable = {on_method_call, nullptr, nullptr, {}};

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

// What a running copy that lacks the interface, or the method, answers.
bool unknown_to_the_running_copy(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

Status hand_over(GDBusConnection* bus, const std::string& name, const std::string& path, int argc, char** argv,
                 const Activation& activation) {
    const std::vector<std::string> args = arguments_as_text(argc, argv);
    const std::string cwd = current_directory_text();
    auto arguments = [&args] {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const std::string& arg : args) g_variant_builder_add(&builder, "s", arg.c_str());
        return g_variant_builder_end(&builder);
    };
    auto call = [&](std::string_view interface, GVariant* parameters, GError** error) {
        return adopt(g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), std::string(interface).c_str(),
                                                 std::string(kSingleInstanceMethod).c_str(), parameters, nullptr,
                                                 G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error));
    };
    GError* error = nullptr;
    // Without a token the older call says all there is to say, to a copy of any age.
    if (!activation.empty()) {
        auto reply = call(kSingleInstanceActivationInterface,
                          g_variant_new("(@as@s@a{sv})", arguments(), g_variant_new_string(cwd.c_str()),
                                        platform_data(activation)),
                          &error);
        if (reply) return {};
        // A running copy from before the tokens did nothing with the call: it gets the older one.
        // Any other failure may have come after the running copy acted on it, so it stands.
        if (!unknown_to_the_running_copy(error))
            return Error{"failed to forward arguments to the running instance: " + take_error_text(error)};
        discard_error(error);
    }
    auto reply = call(kSingleInstanceInterface, g_variant_new("(@as@s)", arguments(), g_variant_new_string(cwd.c_str())),
                      &error);
    if (!reply) return Error{"failed to forward arguments to the running instance: " + take_error_text(error)};
    return {};
}

}  // namespace

SingleInstance::~SingleInstance() {
    if (!owning_connection_) return;
    for (guint object : objects_) g_dbus_connection_unregister_object(owning_connection_, object);
    g_object_unref(owning_connection_);
}

Result<InstanceRole> SingleInstance::claim(std::string_view identifier, int argc, char** argv,
                                           const Activation& activation, SecondInstanceCallback callback) {
    require_main_thread("SingleInstance::claim");
    const std::string name = single_instance_bus_name(identifier);
    const std::string path = single_instance_object_path(name);

    // A connection of its own (session_bus.h says why); without a bus this copy simply runs.
    auto connected = private_session_bus_now();
    if (!connected) return InstanceRole::running_copy;
    bus_found_ = true;
    GPtr<GDBusConnection> bus = std::move(*connected);

    // Serve first, then take the name, so that no launch finds the name without the object. Calls
    // are served in the main loop, which only hands them on to the GUI thread's own queue; a later
    // launch that comes before the loop runs waits for it.
    GError* error = nullptr;
    auto node = adopt(g_dbus_node_info_new_for_xml(single_instance_introspection_xml().c_str(), &error));
    if (!node) return Error{take_error_text(error)};
    // Both interfaces share the callback, which lives as long as the registrations do.
    auto shared = std::make_shared<SecondInstanceCallback>(std::move(callback));
    std::vector<guint> objects;
    for (GDBusInterfaceInfo** interface = node->interfaces; *interface && !error; ++interface) {
        guint object = g_dbus_connection_register_object(
            bus.get(), path.c_str(), *interface, &kVtable, new std::shared_ptr<SecondInstanceCallback>(shared),
            [](gpointer p) { delete static_cast<std::shared_ptr<SecondInstanceCallback>*>(p); }, &error);
        if (object) objects.push_back(object);
    }
    auto unregister = [&] {
        for (guint object : objects) g_dbus_connection_unregister_object(bus.get(), object);
        // Each callback is freed by an idle call in the main context, which a copy that hands over
        // never runs: run it here, or the callback outlives the registration.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    if (error) {
        discard_error(error);
        unregister();
        return InstanceRole::running_copy;
    }

    auto answer = request_name(bus.get(), name);
    if (answer && *answer == kPrimaryOwner) {
        owned_name_ = name;
        owning_connection_ = bus.release();
        objects_ = std::move(objects);
        return InstanceRole::running_copy;
    }
    unregister();
    if (!answer || *answer != kExists) return InstanceRole::running_copy;

    if (Status handed = hand_over(bus.get(), name, path, argc, argv, activation); !handed) return handed.error();
    return InstanceRole::handed_over;
}

void SingleInstance::release() {
    if (!owning_connection_) return;
    // A copy that cannot release simply keeps the name until it exits.
    auto reply = adopt(g_dbus_connection_call_sync(owning_connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "ReleaseName",
                                                   g_variant_new("(s)", owned_name_.c_str()), G_VARIANT_TYPE("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
}

}  // namespace tavori
