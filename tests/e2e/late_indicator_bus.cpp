// Preloaded into the program by a tray test: the indicator library's own fetch of the session bus
// finishes half a second late, while its watch of the watcher's name runs at normal speed. That is
// the order in which the library, left alone, never registers its icon; a busy machine produces it
// now and then, this produces it every time.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstring>

namespace {

using BusGet = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);

BusGet real_bus_get() {
    return reinterpret_cast<BusGet>(dlsym(RTLD_NEXT, "g_bus_get"));
}

struct Fetch {
    GBusType type;
    GCancellable* cancellable;
    GAsyncReadyCallback callback;
    gpointer data;
};

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    Dl_info caller{};
    if (dladdr(__builtin_return_address(0), &caller) && caller.dli_fname && std::strstr(caller.dli_fname, "appindicator")) {
        g_timeout_add(500, [](gpointer p) -> gboolean {
            auto* fetch = static_cast<Fetch*>(p);
            real_bus_get()(fetch->type, fetch->cancellable, fetch->callback, fetch->data);
            delete fetch;
            return G_SOURCE_REMOVE;
        }, new Fetch{type, cancellable, callback, data});
        return;
    }
    real_bus_get()(type, cancellable, callback, data);
}
